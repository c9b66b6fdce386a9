#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {
class Defaults;
class VerificadorDePermissoes;
}  // namespace quorveline

namespace quorveline::app {

// Asks for the two permissions the extra display needs.
class PermissoesDoMonitor {
  public:
    virtual ~PermissoesDoMonitor() = default;
    virtual void pedirGravacao() = 0;
    virtual void pedirAcessibilidade() = 0;
};

// On this desktop the permissions are what the X server offers (MIT-SHM for
// capture, XTEST for input) and nothing can grant them from a settings pane:
// the first ask re-reads them, every later one leaves a diagnostic-log line.
// Whether a permission was asked is kept in the defaults across runs.
class PermissoesDoSistema final : public PermissoesDoMonitor {
  public:
    static constexpr const char* kChaveGravacao = "screen.permissao.gravacao-pedida";
    static constexpr const char* kChaveAcessibilidade = "screen.permissao.acessibilidade-pedida";

    PermissoesDoSistema(std::shared_ptr<Defaults> defaults,
                        std::shared_ptr<const VerificadorDePermissoes> verificador,
                        std::function<void(const std::string&)> registrar);
    void pedirGravacao() override;
    void pedirAcessibilidade() override;

  private:
    void pedir(ScreenPermission permissao, const char* chave);

    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<const VerificadorDePermissoes> verificador_;
    std::function<void(const std::string&)> registrar_;
};

// Whether this computer runs on an internal battery: some power supply under
// `raiz` (sysfs' power_supply class) has type "Battery" and is not a device's
// own (a mouse's or a keyboard's battery has scope "Device"). Read afresh
// on every call.
bool ehNotebook(const std::filesystem::path& raiz = "/sys/class/power_supply");

}  // namespace quorveline::app
