#pragma once

// Per-drag bookkeeping of edge drag: the drags devices are throwing at us
// (from their start through the offer that carries their files until the
// landing), the drags we refused lately, the one drag leaving towards a
// device, and the device of the last drag. Pure bookkeeping: it never sends,
// draws or logs. Ages are taken on the monotonic clock the caller passes in,
// so a wall clock stepped back or forth changes nothing.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

// Who launched which drag. Two devices may pick the same dragId; one device's
// start never touches another's arrival.
struct ChaveDaChegada {
    std::string deviceId;
    std::string dragId;
    friend auto operator<=>(const ChaveDaChegada&, const ChaveDaChegada&) = default;
};

namespace AceiteDoArrasto {

// macOS and Windows computers.
bool ehComputador(Platform plataforma);

enum class Remetente { aparelho, computadorComArrasto, computadorSemArrasto };

struct Lancamento {
    std::string deviceId;
    Clock::Uptime em{};
    std::int64_t quantos = 1;
    friend bool operator==(const Lancamento&, const Lancamento&) = default;
};

}  // namespace AceiteDoArrasto

class ModeloDoArrasto {
  public:
    using Instante = Clock::Uptime;

    struct Chegada {
        std::string dragId;
        std::string deviceId;
        std::string nome;
        std::optional<Bytes> miniatura;
        DragScreen tela;
        std::int64_t quantos = 1;
        std::vector<Bytes> pilha;
        Instante ultimoSinal{};
        std::optional<Instante> lancadoEm;
        std::optional<std::string> transferId;
        std::int64_t arquivosDaOferta = 1;
        std::vector<std::string> gravados;  // paths of the saved files, in order
        bool pousou = false;
        friend bool operator==(const Chegada&, const Chegada&) = default;
    };

    struct Saida {
        std::string dragId;
        std::string deviceId;
        DragSide lado = DragSide::left;
        bool iniciado = false;
        std::optional<Instante> ultimoEdge;
        bool recusada = false;
        int itens = 1;
        friend bool operator==(const Saida&, const Saida&) = default;
    };

    static constexpr std::chrono::seconds vidaDaRecusa{60};
    static constexpr std::chrono::seconds vidaDoInicio{120};
    static constexpr std::chrono::seconds vidaDoLancamento{15};
    static constexpr std::chrono::seconds vidaDaTransferencia{1800};
    static constexpr std::chrono::seconds silencioDoOcupado{5};
    static constexpr std::chrono::milliseconds intervaloDoEdge{16};

    std::map<ChaveDaChegada, Chegada> chegadas;
    std::map<std::string, Instante> recusados;
    std::optional<Saida> saida;
    std::optional<std::string> ultimoAparelho;

    // Drops old refusals and arrivals; answers the arrivals dropped.
    std::vector<ChaveDaChegada> esquecerVelhos(Instante agora);
    // Registers a drag.start; answers the unlaunched arrivals of that device
    // it replaced.
    std::vector<ChaveDaChegada> iniciou(const DragStartPayload& inicio, const std::string& de,
                                        Instante agora);
    // A drag.edge of a started arrival: refreshes its last signal.
    bool sinal(const std::string& dragId, const std::string& de, Instante agora);
    // A drag.launch: the arrival now waits for its offer.
    bool lancou(const std::string& dragId, const std::string& de, Instante agora);
    bool cancelou(const std::string& dragId, const std::string& de);
    void recusou(const std::string& dragId, Instante agora);
    bool ocupado(const std::string& paraQuemNao, Instante agora) const;
    void saidaRecusada(const std::string& dragId);
    bool podeMandarEdge(Instante agora);
    std::map<ChaveDaChegada, AceiteDoArrasto::Lancamento> lancamentos() const;
    bool vincular(const std::string& transferId, const ChaveDaChegada& chegada,
                  std::int64_t arquivos);
    bool ehDoArrasto(const std::string& transferId) const;
    // Answers the arrival exactly once: on the file that completes it.
    std::optional<Chegada> gravou(const std::string& transferId, const std::string& caminho);
    std::optional<Chegada> terminou(const std::string& transferId);
};

}  // namespace quorveline
