/*
 * Supplies a function that makes a new view at each call for the two scene ids it knows.
 */
#include "QuorvelineApp/shell/window_contents.h"

#include "QuorvelineApp/about/about_view.h"
#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/novidades/novidades_view.h"
#include "QuorvelineApp/shell/app_delegate.h"
#include "QuorvelineApp/shell/app_identity.h"

namespace quorveline::app {

WindowScenes::ContentFactory conteudoDeNovidadesESobre(AppDelegate& delegate, Workspace& workspace,
                                                       Ajuda ajuda) {
    // The delegate and the workspace are captured by reference and must outlive the returned
    // function; `ajuda` is moved in and belongs to it.
    return [&delegate, &workspace, ajuda = std::move(ajuda)](const std::string& id) -> QWidget* {
        if (id == "novidades")
            return new NovidadesView(delegate.novidades(), workspace, ajuda);
        if (id == "about") {
            return new AboutView(
                SobreOBuild::desteBuild(kMarketingVersion ? kMarketingVersion : "0.1.0"), workspace,
                ajuda, IdiomaDoApp::naTelaEmPortugues());
        }
        return nullptr;
    };
}

}  // namespace quorveline::app
