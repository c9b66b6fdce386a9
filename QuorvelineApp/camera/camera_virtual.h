#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "QuorvelineApp/camera/gestor_de_extensoes.h"
#include "QuorvelineApp/ports/camera_ports.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// The installer's pauses: after asking a running provider to quit, and after
// an activation completes before looking for the camera again.
struct PrazosDaCameraVirtual {
    std::chrono::milliseconds antesDeAtivar{1500};
    std::chrono::milliseconds antesDeConferir{2000};
};

// Installs, updates and reports on the camera provider: activation when the
// user asks for it and, at most once per carried version, at launch when the
// active provider's version differs. Before every activation a running
// provider is asked to quit. The outcome is the state the menu draws. Qt loop only.
class CameraVirtual final : public QObject, public CameraVirtualPort {
    Q_OBJECT

  public:
    static constexpr const char* kChaveVersaoAtualizada = "camera.versaoAtualizadaSozinha";
    static constexpr const char* kNomeDaCamera = "Quorveline (celular)";

    using Prazos = PrazosDaCameraVirtual;
    using Reabrir = std::function<bool(std::string_view motivo)>;

    CameraVirtual(std::shared_ptr<GestorDeExtensoes> gestor, std::shared_ptr<Defaults> defaults,
                  Reabrir reabrir, Prazos prazos = {}, QObject* parent = nullptr);

    Estado estado() const override { return estado_; }
    void setEstado(Estado estado) override;
    std::string mensagemDaFalha() const override;
    bool existe() const override { return gestor_->existe(); }
    void conferir() override;
    void instalar() override;
    void reabrir() override;
    void atualizarSePreciso(std::function<bool()> podeReabrir) override;

    std::optional<std::string> versaoEmbutida() const { return gestor_->versaoEmbutida(); }
    // The user's text for an activation error.
    static std::string explicar(const GestorDeExtensoes::Erro& erro);
    bool reabrirAoConcluir() const { return reabrirAoConcluir_; }

  Q_SIGNALS:
    void estadoMudou();

  private:
    void falhar(std::string texto);
    void ativar();
    void encontrou(const std::vector<GestorDeExtensoes::Propriedades>& lista,
                   const std::string& embutida, std::function<bool()> podeReabrir);

    std::shared_ptr<GestorDeExtensoes> gestor_;
    std::shared_ptr<Defaults> defaults_;
    Reabrir reabrir_;
    Prazos prazos_;
    Log logger_;
    Estado estado_ = Estado::desconhecido;
    std::string falha_;
    bool reabrirAoConcluir_ = false;
    std::function<bool()> podeReabrirSozinho_;
};

}  // namespace quorveline::app
