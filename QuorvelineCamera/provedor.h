#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCamera/laco.h"
#include "QuorvelineCore/camera/camera_buffer.h"
#include "QuorvelineCore/camera/camera_socket.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::camera {

// Where the device also sends its pictures besides the socket's watchers (the
// PipeWire node). Called on the loop; copies what it needs before returning.
class SaidaDeVideo {
  public:
    virtual ~SaidaDeVideo() = default;
    virtual void entregar(const std::uint8_t* bgra, int stride, std::uint64_t pts) = 0;
};

// The camera provider: one virtual camera "Quorveline (celular)" with a source
// stream that other programs watch and a sink stream the application writes
// into, served on a private SOCK_SEQPACKET socket. Frames travel as sealed
// memfds passed by descriptor; each of the application's frames is copied once
// into the provider's own memory, which every watcher is sent, and the writer
// gets its buffer back at once; a drawn placeholder is sent 30 times a second
// while the application sends nothing. Only processes of this user are
// served. Runs entirely on its loop.
class ProvedorDeCamera {
  public:
    struct Contadores {
        std::int64_t consumidores = 0;
        bool recebendoDoApp = false;
        std::uint64_t contador = 0;  // placeholder frames made
        std::int64_t consumidos = 0;
        std::int64_t falhasAoConsumir = 0;
        std::int64_t recusados = 0;
        std::uint64_t geracao = 0;
    };

    ProvedorDeCamera(Laco& laco, std::filesystem::path socket, std::string versao);
    ~ProvedorDeCamera();

    // Binds and listens under a name of its own beside the socket's, which
    // no client looks for: the provider is not found before it can answer.
    // False, logged, when it cannot (another provider holds the place).
    bool escutar();
    // Gives the listening socket its name (a stale socket left by a provider
    // that died is replaced): from now on clients find it, and the loop must
    // be about to run. False, logged, when it cannot.
    bool publicar();

    void setSaida(SaidaDeVideo* saida) { saida_ = saida; }

    // One watcher more or less of the source stream (a socket client or the node).
    void comecarAEntregar();
    void pararDeEntregar();

    const Contadores& contadores() const { return c_; }
    std::string descricao() const;

  private:
    struct Cliente;
    struct Circulando;
    // One frame of the provider's own memory, mapped here and sent to watchers.
    struct BufferProprio {
        DescritorUnico fd;
        std::uint8_t* pixels = nullptr;
        bool livre = true;
    };
    static bool mapear(BufferProprio& buffer, const char* nome);
    static void desmapear(BufferProprio& buffer);

    void aceitar();
    void ler(int id);
    void tratar(Cliente& cliente, MensagemDaCamera& mensagem);
    void encerrarCliente(int id);

    void appComecouAEmpurrar(int quem);
    void appParouDeEmpurrar();
    void procurarCliente(std::uint64_t geracao, long tentativa);
    void receberDoApp(Cliente& cliente, MensagemDaCamera& mensagem);
    void contarFalha(const std::string& motivo);

    void ligarRelogioDeEspera();
    void entregarQuadroDeEspera();
    bool alguemTemEspaco() const;
    std::optional<std::size_t> bufferDeCopia();
    void devolverCopia(std::size_t indice);
    void circular(Circulando quadro, const std::uint8_t* pixels);
    void soltar(std::uint64_t chave, int quem);
    void recolherAtrasados();
    void liberar(Circulando& quadro);

    Laco& laco_;
    std::filesystem::path socket_;
    std::filesystem::path provisorio_;  // where it listens until published
    bool publicado_ = false;
    std::string versao_;
    Log registro_;
    DescritorUnico escuta_;
    DescritorUnico trava_;
    SaidaDeVideo* saida_ = nullptr;

    Contadores c_;
    std::optional<std::uint64_t> relogio_;
    int proximoCliente_ = 1;
    std::map<int, std::unique_ptr<Cliente>> clientes_;
    std::optional<int> iniciouSink_;
    std::optional<int> relay_;
    std::uint64_t proximoQuadro_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Circulando>> circulando_;
    std::vector<BufferProprio> poolDeEspera_;
    // The copies of the application's frames; a copy stays the watchers' until
    // each gave it back, so the pool grows while they hold many.
    std::vector<BufferProprio> copias_;
};

}  // namespace quorveline::camera
