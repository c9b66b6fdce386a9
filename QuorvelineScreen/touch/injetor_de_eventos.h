#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/host/sessao_do_host.h"
#include "QuorvelineScreen/touch/evento_de_mouse.h"

namespace quorveline {

// Turns a tablet's INPUT records into pointer events: held buttons, click
// counting, scroll pixels with their remainders and gesture phases. All state
// lives on one strand; callers on any thread only enqueue.
class InjetorDeEventos final : public InjetorDeToque,
                               public std::enable_shared_from_this<InjetorDeEventos> {
  public:
    using AoPostar = std::function<void(std::int64_t)>;

    InjetorDeEventos(asio::any_io_executor executor,
                     std::shared_ptr<DestinoDeEventosDeMouse> destino,
                     double intervaloDuploClique = 0.4,
                     std::shared_ptr<const EngineClock> relogio = MonotonicEngineClock::shared());

    // `aoPostar` gets the engine time after the record was handled, also
    // when it produced no event.
    void injetar(const ScreenInputEvent& evento, const MapaDeToque& mapa,
                 AoPostar aoPostar = {}) override;
    void soltarTudo() override;

    // Largest distance between two presses of one multiple click, in points.
    static constexpr double distanciaDoClique = 4.0;

  private:
    using Botao = EventoDeMouse::Botao;
    struct Apertado {
        Ponto ponto;
        std::int64_t cliques;
    };
    struct UltimoDescer {
        Botao botao;
        Ponto ponto;
        std::int64_t t;
        std::int64_t cliques;
    };

    void processar(const ScreenInputEvent& e, const MapaDeToque& mapa);
    void rolar(const ScreenInputEvent& e, Ponto p, const MapaDeToque& mapa);
    void soltarTudoNaFila();
    void postar(EventoDeMouse::Tipo tipo, Botao botao, Ponto p, std::int64_t cliques = 0);
    void postarRolagem(Ponto p, std::int32_t y, std::int32_t x, std::int64_t fase,
                       std::int64_t momento);

    asio::strand<asio::any_io_executor> fila_;
    std::shared_ptr<DestinoDeEventosDeMouse> destino_;
    const double intervaloDuploClique_;
    std::shared_ptr<const EngineClock> relogio_;

    // Ordered by button: the first held one is the lowest.
    std::map<Botao, Apertado> apertados_;
    std::optional<UltimoDescer> ultimoDescer_;
    std::optional<Ponto> ultimoPonto_;
    bool rolando_ = false;
    bool momento_ = false;
    double restoY_ = 0;
    double restoX_ = 0;
};

}  // namespace quorveline
