#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "QuorvelineApp/camera/gestor_de_extensoes.h"

namespace quorveline::app {

// The camera provider installed as a program beside the application's own
// executable. Activation starts that program (by argument vector, detached
// from this process) and is done when its socket reports the version the
// application carries; the activated version is kept in the data folder, and
// a launch starts an activated provider that is not running. Nothing here
// needs the user's approval or a reboot.
class GestorLinux final : public GestorDeExtensoes {
  public:
    struct Lugares {
        std::filesystem::path pastaDoApp;  // where quorveline-camera lies
        std::optional<std::filesystem::path> socket;
        std::filesystem::path pastaDeDados;  // keeps the activated version
        std::chrono::milliseconds prazoDeAtivacao{5000};
    };

    explicit GestorLinux(Lugares lugares);

    // The standard places: this process's executable folder, the runtime
    // socket, $XDG_DATA_HOME/Quorveline/camera.
    static Lugares lugaresPadrao(const std::filesystem::path& pastaDeDados);

    void ativar(Delegado delegado) override;
    void propriedades(std::function<void(std::vector<Propriedades>)> aoEncontrar) override;
    void pedirParaSair() override;
    bool existe() override;
    std::optional<std::string> versaoEmbutida() override;
    bool noLugarCerto() override;

    std::filesystem::path executavel() const;

  private:
    bool iniciarProvedor() const;
    std::optional<std::string> versaoNoSocket() const;
    std::optional<std::string> versaoAtivada() const;

    Lugares lugares_;
};

}  // namespace quorveline::app
