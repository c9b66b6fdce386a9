// Wires the application delegate to the real app model; the parts not built yet
// keep their stand-ins.

#include <QApplication>
#include <QDir>
#include <QWidget>

#include "QuorvelineApp/clipboard/qt_pasteboard.h"
#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/model/desktop_extensions.h"
#include "QuorvelineApp/novidades/novidades_model.h"
#include "QuorvelineApp/shell/app_delegate.h"
#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineApp/shell/app_paths.h"
#include "QuorvelineApp/updates/updater.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/novidades/uso_anterior.h"

namespace quorveline::app {

namespace {

// The desktop clipboard as the clipboard policy reads and writes it.
class DesktopClipboard final : public ClipboardDoSistema {
  public:
    // The three overrides pass straight through to the wrapped Geral: no state or policy is added
    // here, and the bool from escrever is the one the wrapped object returns.
    std::int64_t changeCount() const override { return geral_.changeCount(); }
    LeituraDoPasteboard ler() const override { return geral_.ler(); }
    bool escrever(const std::string& texto, bool sensivel) override {
        return geral_.escrever(texto, sensivel);
    }

  private:
    QtPasteboard backend_;
    // Built from backend_, so it must stay declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    Pasteboard::Geral geral_{backend_};
};

// Takes the place of an identity load when no data folder is known.
class NoDataDirectory : public Error {
  public:
    NoDataDirectory() : Error("sem pasta de dados para a identidade e os pareamentos") {}
};

}  // namespace

AppDelegate::Factories AppDelegate::Factories::standard(std::shared_ptr<Defaults> defaults) {
    Factories f = placeholders(defaults);
    f.model = [defaults]() -> std::shared_ptr<AppModelPort> {
        const QString data = AppPaths::dataDirectory();
        auto core = std::make_shared<CoreServices>(std::filesystem::path(data.toStdString()));
        AppModel::Parts parts;
        parts.services = CoreServices::make(core);
        // An empty path must not be used to load or create keys. AppModel::start() calls
        // loadIdentity before it opens the trust store, so this throw stops the start-up ahead of
        // both.
        if (data.isEmpty()) {
            parts.services.loadIdentity = []() -> IdentityStore::Loaded {
                throw NoDataDirectory();
            };
        }
        parts.defaults = defaults;
        parts.pasteboard = std::make_shared<DesktopClipboard>();
        parts.extensions = std::make_shared<DesktopExtensions>();
        // Runs only when AppModel finds no usable stored folder. With downloads at
        // /home/u/Downloads, the result is a subfolder there named after the application.
        parts.defaultDownloads = []() -> std::optional<std::filesystem::path> {
            const QString downloads = AppPaths::downloadDirectory();
            if (downloads.isEmpty())
                return std::nullopt;
            return std::filesystem::path(
                QDir(downloads).filePath(QString::fromLatin1(kApplicationName)).toStdString());
        };
        // A null version leaves appVersion empty, which AppModel's constructor turns into "0.1.0",
        // the same fallback used for novidades below.
        if (kMarketingVersion)
            parts.appVersion = kMarketingVersion;
        return std::make_shared<AppModel>(std::move(parts));
    };
    f.novidades = [defaults]() -> std::shared_ptr<NovidadesPort> {
        const std::string versao = kMarketingVersion ? kMarketingVersion : "0.1.0";
        return std::make_shared<NovidadesModel>(
            NovidadesModel::doApp(versao, defaults), Novidades::emPortugues(IdiomaDoApp::naTela()),
            [] { return uso_anterior::identidadeGuardada(IdentityStore::Namespace::app); });
    };
    f.updater = [] {
        // A scheduled check's update comes to the front: the open windows rise.
        return Updater::criar(std::make_unique<LinuxUpdateBackend>(), [] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                // Hidden top-level widgets are skipped, so none is brought forward by accident.
                // raise() changes the stacking and activateWindow() asks for the focus.
                if (window->isVisible()) {
                    window->raise();
                    window->activateWindow();
                }
            }
        });
    };
    return f;
}

}  // namespace quorveline::app
