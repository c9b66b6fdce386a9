#pragma once

// The app model's side of a drag leaving towards a device: files touch an
// edge strip, move along it, leave it or are dropped on it. The start message
// is prepared in the background as soon as plain files touch the edge; a
// stale preparation (the drag left, another one began) is dropped when it
// completes. Drawing goes to a stage and everything that belongs to the model
// to its surroundings. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineApp/edge/chegada_do_arrasto.h"
#include "QuorvelineApp/edge/modelo_do_arrasto.h"
#include "QuorvelineCore/protocol/drag_messages.h"

namespace quorveline {

class SaidasDoArrasto {
  public:
    // The edge strip the files are on, as the driver needs it.
    struct Borda {
        DragSide lado = DragSide::left;
        double larguraPt = 0;  // the strip's screen
        double alturaPt = 0;
        DragScreen telaMm;
        std::string nomeDaTela;
        CorDaBorda cor = CorDaBorda::white;
    };

    class Palco {
      public:
        virtual ~Palco() = default;
        virtual void acender(const Borda& /*borda*/, double /*posPt*/) {}
        virtual void apagarBrilho() {}
        virtual void clarao(const Borda& /*borda*/, double /*posPt*/) {}
        virtual void aviso(const Borda& /*borda*/, double /*posPt*/, const std::string& /*texto*/) {
        }
    };

    using Pronto = std::function<void(std::optional<DragStartPayload>)>;

    class Arredores {
      public:
        virtual ~Arredores() = default;
        virtual std::optional<std::string> destino(DragSide lado) const = 0;
        // The exit position (0…1) along the device's side.
        virtual double yDaSaida(const Borda& borda, double posPt,
                                const std::string& deviceId) const = 0;
        // Builds the start off the main thread; `pronto` runs later on the
        // main thread.
        virtual void preparar(const std::string& dragId, const std::vector<std::string>& arquivos,
                              const DragScreen& tela, Pronto pronto) = 0;
        // Learns the device's side, hands the colours over and sends drag.start.
        virtual void mandarInicio(const DragStartPayload& inicio, const std::string& deviceId,
                                  DragSide lado) = 0;
        virtual void mandar(const std::string& deviceId, const DragMessage& mensagem) = 0;
        // The transfer offer of a drag; its id, none without a server.
        virtual std::optional<std::string> enviar(const std::string& deviceId,
                                                  const std::vector<std::string>& arquivos,
                                                  const std::string& dragId) = 0;
        virtual std::string novoDragId() = 0;
        virtual ModeloDoArrasto::Instante agora() const = 0;
        virtual void registrar(const std::string& linha) = 0;
    };

    SaidasDoArrasto(ModeloDoArrasto& arrasto, Arredores& arredores, Palco& palco);
    ~SaidasDoArrasto();

    // `arquivos` empty for promises; `quantos` 1 to 10.
    void encostou(const Borda& borda, const std::vector<std::string>& arquivos, int quantos,
                  double posPt);
    void andou(const Borda& borda, double posPt);
    void saiu();
    bool podeSoltar(const Borda& borda);
    void soltou(const Borda& borda, const std::vector<std::string>& arquivos, double posPt);
    void itensDemais(const Borda& borda, double posPt);

    const std::optional<UltimaSaida>& ultimaSaida() const { return ultimaSaida_; }

  private:
    struct Preparo {
        bool pronto = false;
        std::optional<DragStartPayload> inicio;
        std::function<void()> depois;
    };

    std::shared_ptr<Preparo> preparar(const std::string& dragId,
                                      const std::vector<std::string>& arquivos, const Borda& borda);
    void lancar(const Borda& borda, double posPt, const std::string& deviceId,
                const std::string& dragId, const std::vector<std::string>& arquivos,
                bool montadoAoSoltar);

    ModeloDoArrasto& arrasto_;
    Arredores& arredores_;
    Palco& palco_;
    std::optional<UltimaSaida> ultimaSaida_;
    std::map<std::string, std::shared_ptr<Preparo>> iniciosDaSaida_;
    // Preparations that complete after the driver is gone do nothing.
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
};

}  // namespace quorveline
