#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "QuorvelineApp/ports/atalho_port.h"

namespace quorveline::app {

// Ctrl+Alt+Super+C grabbed on the X root window (with the Caps Lock and Num Lock
// variants, so those locks do not hide a press) and read by a native event
// filter on the application's own X connection. Main thread only.
class AtalhoX11 final : public AtalhoPort {
  public:
    // The event service's internal-error code: no X11 connection to grab on.
    static constexpr int kSemX11 = -9868;

    // The X11 hot key on the xcb platform, else one whose ligar() answers kSemX11.
    static std::shared_ptr<AtalhoPort> criar();

    AtalhoX11();
    ~AtalhoX11() override;
    AtalhoX11(const AtalhoX11&) = delete;
    AtalhoX11& operator=(const AtalhoX11&) = delete;

    std::optional<int> ligar() override;
    void desligar() override;
    bool registrado() const override { return registrado_; }

    // One X event, as the filter sees it; true when it was our combination.
    bool tratar(void* xcbEvent);

  private:
    class Filtro;
    struct Combinacao;
    std::optional<Combinacao> combinacao() const;

    std::unique_ptr<Filtro> filtro_;
    bool registrado_ = false;
    bool pressionado_ = false;
    std::uint32_t ultimaSoltura_ = 0;
    std::uint8_t tecla_ = 0;
    std::uint16_t modificadores_ = 0;
    std::uint16_t travas_ = 0;  // Num Lock's modifier bit
};

}  // namespace quorveline::app
