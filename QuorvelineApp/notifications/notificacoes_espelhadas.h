#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "QuorvelineApp/ports/notificacoes_port.h"
#include "QuorvelineCore/common/log.h"

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace quorveline::app {

// The application's desktop notifications over org.freedesktop.Notifications:
// a phone's notifications shown and withdrawn, the notices of clipboard sends
// started away from the menu, and the monitor feature's notifications whose
// actions go to the handler the application installs. An identifier shown again
// replaces its notification while the server still shows it. Main thread only.
class NotificacoesEspelhadas final : public QObject, public NotificacoesPort {
    Q_OBJECT

  public:
    static constexpr const char* kServico = "org.freedesktop.Notifications";
    static constexpr const char* kCaminho = "/org/freedesktop/Notifications";

    // One notification to show.
    struct Pedido {
        std::string identificador;  // the same identifier replaces
        std::string categoria;      // "screen." categories route their actions
        std::string titulo;
        std::string corpo;  // phone text, escaped when the server reads markup
        std::vector<std::pair<std::string, std::string>> acoes;  // key, label
        std::optional<std::string> serial;
    };

    explicit NotificacoesEspelhadas(QObject* parent = nullptr);

    void prepararNoInicio() override;
    void setAoResponderMonitor(RespostaDoMonitor handler) override;
    void mostrar(const NotificationMirrorPayload& notificacao, const std::string& deviceId,
                 const std::string& de) override;
    void retirar(const std::string& deviceId, const std::string& key) override;
    void recusadaPorPreferencia(const std::string& deviceId) override;
    void avisarEnvioAvulso(const std::string& frase) override;
    void avisar(const std::string& titulo, const std::string& texto) override;

    // Shows a notification of the monitor feature or any other part.
    void publicar(const Pedido& pedido);
    // Withdraws the notification shown under that identifier, if any.
    void retirarIdentificador(const std::string& identificador);

  private slots:
    void aoFechar(uint id, uint reason);
    void aoAgir(uint id, const QString& action, const QDBusMessage& message);

  private:
    // Someone shows notifications: the desktop's equivalent of permission.
    bool permitido() const;
    bool leMarcacao();
    void enviar(const Pedido& pedido, const std::string& semPermissao, bool espelhada);
    QString corpoDe(const std::string& texto);

    Log log_{"dev.quorveline", "notificacoes"};
    RespostaDoMonitor aoResponderMonitor_;
    std::optional<bool> marcacao_;
    // Identifiers shown in this run and the server's ids for them.
    std::map<std::string, std::uint32_t> ids_;
    // Identifiers whose Notify has not been answered yet: a newer request for
    // one waits here (it must replace the id the answer brings), and a
    // withdrawal is carried out when the id arrives.
    std::map<std::string, std::optional<Pedido>> emVoo_;
    std::map<std::string, bool> retirarAoChegar_;
    std::map<std::uint32_t, Pedido> mostradas_;
};

}  // namespace quorveline::app
