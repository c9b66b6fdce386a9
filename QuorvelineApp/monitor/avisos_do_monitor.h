#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorveline::app {

class NotificacoesEspelhadas;

// The monitor's desktop notifications: a cable offer per serial, the pause
// notice and the busy notice. A fixed identifier per subject, so a new notice
// replaces the earlier one. Main thread only.
class AvisosDoMonitor {
  public:
    virtual ~AvisosDoMonitor() = default;
    // Whether notifications with buttons can be shown; answers later, on the
    // main thread.
    virtual void podeNotificar(std::function<void(bool)> resposta) = 0;
    virtual void oferecerCabo(const std::string& serial, const std::string& pergunta) = 0;
    virtual void retirarOferta(const std::string& serial) = 0;
    virtual void avisarPausa() = 0;
    virtual void retirarPausa() = 0;
    virtual void avisarOcupado(const std::string& texto, const std::string& pedinte) = 0;
    virtual void retirarOcupado() = 0;
};

// The notices on org.freedesktop.Notifications, through the application's one
// notification service (which routes their buttons back to the model).
class AvisosDoSistema final : public AvisosDoMonitor {
  public:
    explicit AvisosDoSistema(NotificacoesEspelhadas& servico);

    void podeNotificar(std::function<void(bool)> resposta) override;
    void oferecerCabo(const std::string& serial, const std::string& pergunta) override;
    void retirarOferta(const std::string& serial) override;
    void avisarPausa() override;
    void retirarPausa() override;
    void avisarOcupado(const std::string& texto, const std::string& pedinte) override;
    void retirarOcupado() override;

  private:
    NotificacoesEspelhadas& servico_;
};

}  // namespace quorveline::app
