#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineCore/novidades/novidades.h"

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// The application's what's-new model: decides once at launch whether there are
// release notes to show, fetches them off the main thread, logs the outcome and
// publishes the versions, which open the what's-new window. Main thread only.
class NovidadesModel final : public NovidadesPort,
                             public std::enable_shared_from_this<NovidadesModel> {
  public:
    // `novidades` absent: the running version is not a marketing version and the
    // feature does nothing this run.
    NovidadesModel(std::optional<Novidades> novidades, bool emPortugues,
                   Novidades::UsoAnterior usoAnterior);
    // Stops a fetch still running and waits for its thread, which gives up at
    // once when told to.
    ~NovidadesModel() override;

    // The application's plan object: the running version, the site's document
    // (only when the build has a site root) raced against 3 s, the copy among the
    // resources (:/novidades/linux.json) and the settings.
    static std::optional<Novidades> doApp(const std::string& versaoAtual,
                                          std::shared_ptr<Defaults> defaults);
    // The resource copy, read whole; nothing when missing.
    static std::optional<std::string> copiaEmbutida();
    static constexpr const char* kPlataforma = "linux";

    void decidir() override { decidir(usoAnterior_); }
    // True when a fetch was started (the plan says to show something).
    bool decidir(const Novidades::UsoAnterior& usoAnterior);

    const std::vector<VersaoDasNovidades>& versoes() const override { return versoes_; }
    void setVersoes(std::vector<VersaoDasNovidades> versoes) override;
    void observarVersoes(std::function<void()> observer) override;
    bool emPortugues() const override { return emPortugues_; }
    void marcarComoVista() override;

    const std::optional<Novidades>& novidades() const { return novidades_; }

    // The diagnostic line of a fetch's outcome.
    static std::string linhaDoLog(const VersaoDeMarketing& atual,
                                  const std::optional<NovidadesEscolhidas>& escolha);

  private:
    void publicar(const std::optional<NovidadesEscolhidas>& escolha);

    std::optional<Novidades> novidades_;
    bool emPortugues_;
    Novidades::UsoAnterior usoAnterior_;
    std::vector<VersaoDasNovidades> versoes_;
    std::vector<std::function<void()>> observers_;
    std::thread busca_;
};

}  // namespace quorveline::app
