#pragma once

#include <memory>
#include <string>

#include "QuorvelineScreen/touch/evento_de_mouse.h"

namespace quorveline {

// Posts pointer events on the X server through XTest: motion, buttons 1/3/2
// and scroll pixels as wheel clicks. Gesture phases and click counts have no
// XTest field; the server counts clicks itself. Called from one strand.
class DestinoXTest final : public DestinoDeEventosDeMouse {
  public:
    // Scroll pixels per wheel click (buttons 4–7); the rest carries over.
    static constexpr int pixelsPorCliqueDaRoda = 10;

    // None when the display cannot be opened or lacks XTEST.
    static std::unique_ptr<DestinoXTest> abrir(const std::string& display = {});
    ~DestinoXTest() override;
    DestinoXTest(const DestinoXTest&) = delete;
    DestinoXTest& operator=(const DestinoXTest&) = delete;

    void postar(const EventoDeMouse& evento) override;

  private:
    struct Estado;
    explicit DestinoXTest(std::unique_ptr<Estado> estado);
    std::unique_ptr<Estado> estado_;
};

}  // namespace quorveline
