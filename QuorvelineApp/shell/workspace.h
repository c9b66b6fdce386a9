#pragma once

#include <string>

namespace quorveline::app {

// Hands web pages to the desktop's default browser.
class Workspace {
  public:
    virtual ~Workspace() = default;
    // Opens `address` when it is an absolute https address; anything else
    // (an empty address included) opens nothing. Never reports a result.
    virtual void abrir(const std::string& address) = 0;

    // Whether `address` is one this seam hands on.
    static bool enderecoValido(const std::string& address);
};

// The desktop's browser, through QDesktopServices.
class DesktopWorkspace final : public Workspace {
  public:
    void abrir(const std::string& address) override;
};

}  // namespace quorveline::app
