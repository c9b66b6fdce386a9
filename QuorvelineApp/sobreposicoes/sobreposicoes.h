#pragma once

// The registry of the screen overlays: at most one per display, keyed by the
// display number (the RandR output id), made when something first has to be
// drawn there and kept while the display exists. It finds the overlay of a
// screen, of an outer wall, of the preferred drag screen and of a drag, and
// applies the clean-ups that span all overlays. It follows screen changes by
// itself (one re-reading per turn of the event loop). Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "QuorvelineApp/edge/telas_da_mesa.h"
#include "QuorvelineApp/sobreposicoes/sobreposicao.h"

class QScreen;

namespace quorveline::app {

class Sobreposicoes final : public QObject {
  public:
    struct Ambiente {
        // The desktop's screens with their display numbers; empty: telasDoX11.
        std::function<std::vector<TelaDaMesa>()> telas;
        Sobreposicao::Relogio relogio;
        AbrirAvisoDoPouso abrirAviso;
    };

    explicit Sobreposicoes(Ambiente ambiente = {}, QObject* parent = nullptr);
    ~Sobreposicoes() override;

    Sobreposicao& naTela(QScreen* tela);
    // The overlay of the screen that forms the outer wall of `lado`.
    Sobreposicao* naParede(DragSide lado);
    Sobreposicao* naPreferida();
    Sobreposicao* dona(const std::string& dragId);
    void descarta(const std::string& dragId);
    // Keeps the drag on `o` only and puts the other overlays' glow out.
    void ficaSoNa(Sobreposicao& o, const std::string& dragId);
    void apagaBrilho(Sobreposicao* exceto);
    // Forgets the walls and keeps only the overlays whose display remains.
    void reposicionar();

    // The display number of a screen; the primary screen's for one unknown.
    std::uint32_t numero(QScreen* tela);
    // The built-in screen, else the first.
    QScreen* telaDoArrasto();
    // The screen an edge strip named by `nome` (a screen's name) sits on,
    // else one of that size, else the preferred one.
    QScreen* telaChamada(const std::string& nome, double larguraPt, double alturaPt);
    std::size_t quantas() const { return palcos_.size(); }

  private:
    void lerTelas();
    QScreen* telaDe(const TelaDaMesa& t) const;
    void seguirTela(QScreen* tela);
    // The display server's entry for a display number.
    const TelaDaMesa* daMesa(std::uint32_t numero) const;
    void agendar();

    Ambiente ambiente_;
    std::map<std::uint32_t, std::unique_ptr<Sobreposicao>> palcos_;
    std::optional<std::vector<std::pair<ParedeDeFora, QScreen*>>> paredes_;
    std::optional<std::vector<TelaDaMesa>> telas_;
    std::map<QScreen*, std::uint32_t> numeros_;
    std::string nomeVisto_;
    QScreen* telaVista_ = nullptr;
    bool agendado_ = false;
};

}  // namespace quorveline::app
