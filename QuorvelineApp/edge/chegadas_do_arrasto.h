#pragma once

// The app model's side of the drags devices throw at us, and of their answers
// to ours: takes or refuses a start, follows its edge signals and launch,
// takes the offer of a launched drag without asking, and lands the saved
// files. Drawing goes to a stage (the overlays) and everything that belongs
// to the model (the server, the arrangement, the log) to its surroundings,
// so the rules run and are tested without a display. Main thread only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineApp/edge/chegada_do_arrasto.h"
#include "QuorvelineApp/edge/modelo_do_arrasto.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/platform.h"
#include "QuorvelineCore/transfer/transfer_coordinator.h"

namespace quorveline {

class ChegadasDoArrasto {
  public:
    // What the overlays show; nothing by default, for a model without them.
    class Palco {
      public:
        virtual ~Palco() = default;
        virtual void descartar(const std::string& /*dragId*/) {}
        // The arrival's signal lights our wall opposite the device's exit side.
        virtual void acender(const ModeloDoArrasto::Chegada& /*chegada*/, DragSide /*saida*/,
                             double /*y*/, double /*forca*/) {}
        // The card flies in; the name of the screen it enters, none when no
        // screen forms that wall.
        virtual std::optional<std::string> lancar(const ModeloDoArrasto::Chegada& /*chegada*/,
                                                  const DragLaunchPayload& /*lancamento*/) {
            return std::nullopt;
        }
        virtual void apagarBrilho() {}
        virtual void pousar(const ModeloDoArrasto::Chegada& /*chegada*/) {}
        // A device refused our drag: the phrase shows where it left.
        virtual void avisarRecusa(const UltimaSaida& /*saida*/, const std::string& /*frase*/) {}
    };

    class Arredores {
      public:
        virtual ~Arredores() = default;
        virtual AceiteDoArrasto::Remetente remetente(const std::string& id) const = 0;
        virtual Platform plataforma(const std::string& id) const = 0;
        virtual std::set<std::string> desligados() const = 0;
        virtual void lembrarTela(const std::string& id, const DragScreen& tela) = 0;
        virtual void mandar(const std::string& para, const DragMessage& mensagem) = 0;
        virtual void responder(const TransferCoordinator::IncomingOffer& oferta, bool aceitar) = 0;
        // The arrangement learns where a launching device sits.
        virtual void aprenderLancamento(const std::string& id, DragSide saida) = 0;
        virtual std::optional<UltimaSaida> ultimaSaida() const = 0;
        virtual void registrar(const std::string& linha) = 0;
        // The saved files of an arrival landed: the user may be offered to
        // see them. Nothing by default.
        virtual void avisarPouso(const std::vector<std::string>& /*arquivos*/) {}
    };

    ChegadasDoArrasto(ModeloDoArrasto& arrasto, Arredores& arredores, Palco& palco);

    void receber(const DragMessage& mensagem, const std::string& de,
                 ModeloDoArrasto::Instante agora);
    bool aceitarOferta(const TransferCoordinator::IncomingOffer& oferta,
                       ModeloDoArrasto::Instante agora);
    bool ehDoArrasto(const std::string& transferId) const;
    void gravado(const std::string& transferId, const std::string& caminho);
    void terminou(const std::string& transferId);
    void falhou(const std::string& transferId);

    static std::string fraseDaRecusa(DragRefuseReason motivo, Platform plataforma);

  private:
    void esquecerVelhos(ModeloDoArrasto::Instante agora);
    void iniciar(const DragStartPayload& p, const std::string& de, ModeloDoArrasto::Instante agora);
    void sinal(const DragEdgePayload& e, const std::string& de, ModeloDoArrasto::Instante agora);
    void lancar(const DragLaunchPayload& l, const std::string& de, ModeloDoArrasto::Instante agora);
    void cancelar(const DragCancelPayload& c, const std::string& de);
    void recusada(const DragRefusePayload& r, const std::string& de);
    void pousarOQueGravou(const std::optional<ModeloDoArrasto::Chegada>& chegada);

    ModeloDoArrasto& arrasto_;
    Arredores& arredores_;
    Palco& palco_;
};

}  // namespace quorveline
