/*
 * Remembers in the defaults that a permission was asked for and logs when there is nothing to
 * grant. Both public asks go through pedir(), differing only in the permission and the key that
 * records it.
 */
#include <fstream>
#include <system_error>

#include "QuorvelineApp/model/power_supply.h"
#include "QuorvelineApp/monitor/permissoes_do_monitor.h"
#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline::app {

PermissoesDoSistema::PermissoesDoSistema(std::shared_ptr<Defaults> defaults,
                                         std::shared_ptr<const VerificadorDePermissoes> verificador,
                                         std::function<void(const std::string&)> registrar)
    : defaults_(std::move(defaults)),
      verificador_(std::move(verificador)),
      registrar_(std::move(registrar)) {}

void PermissoesDoSistema::pedirGravacao() {
    pedir(ScreenPermission::screenRecording, kChaveGravacao);
}

void PermissoesDoSistema::pedirAcessibilidade() {
    pedir(ScreenPermission::accessibility, kChaveAcessibilidade);
}

void PermissoesDoSistema::pedir(ScreenPermission permissao, const char* chave) {
    // An absent key counts as never asked. The flag is saved before the check, so it stays set
    // whatever the check finds.
    if (!defaults_->boolValue(chave).value_or(false)) {
        defaults_->setBool(chave, true);
        // A first ask ends quietly only if the permission is there; a null checker counts as
        // missing, so that ask falls through to the log line.
        if (verificador_ && verificador_->tem(permissao))
            return;
    }
    if (registrar_)
        registrar_("screen permissão " + std::string(rawValue(permissao)) +
                   " pedida: o servidor X não oferece " +
                   (permissao == ScreenPermission::screenRecording ? "MIT-SHM" : "XTEST") +
                   " e não há painel de ajustes que a conceda");
}

bool ehNotebook(const std::filesystem::path& raiz) {
    return systemBatteryIn(raiz);
}

}  // namespace quorveline::app
