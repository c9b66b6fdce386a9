/*
 * Takes over QDesktopServices::openUrl for a few schemes and starts xdg-open for each address. A
 * failed start is only logged, so the code that asked for the address is not told.
 */
#include "QuorvelineApp/links/abertura_no_sistema.h"

#include <QDesktopServices>
#include <string>
#include <variant>

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineCore/common/detached_program.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

// Used both to install and to remove the handlers, so the two stay matched. Other schemes keep
// Qt's own handling.
constexpr const char* kEsquemas[] = {"http", "https", "file"};

AberturaNoSistema& instancia() {
    static AberturaNoSistema* abertura = new AberturaNoSistema;  // never destroyed
    return *abertura;
}

}  // namespace

void AberturaNoSistema::instalar() {
    // Qt calls the handler by its name as text, so "abrir" must remain an invokable slot with that
    // name.
    for (const char* esquema : kEsquemas)
        QDesktopServices::setUrlHandler(QString::fromLatin1(esquema), &instancia(), "abrir");
}

void AberturaNoSistema::desinstalar() {
    for (const char* esquema : kEsquemas)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(esquema));
}

void AberturaNoSistema::abrir(const QUrl& endereco) const {
    // Whole and encoded: one argument, never read as an option.
    const auto iniciado =
        startDetachedProgram("xdg-open", {endereco.toString(QUrl::FullyEncoded).toStdString()});
    if (const auto* erro = std::get_if<std::string>(&iniciado))
        Log(kLogSubsystem, "app").error("não foi possível abrir um endereço: " + *erro);
}

}  // namespace quorveline::app
