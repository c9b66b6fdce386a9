/*
 * Publishes and withdraws the monitor's notices through the shared notification service. Each
 * notice is a Pedido whose identificador is the key its withdrawal passes later, so the strings in
 * a publish and retire pair must stay equal. podeNotificar stands apart: it asks the session bus
 * directly whether the notification server supports buttons.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include "QuorvelineApp/monitor/avisos_do_monitor.h"
#include "QuorvelineApp/notifications/notificacoes_espelhadas.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

AvisosDoSistema::AvisosDoSistema(NotificacoesEspelhadas& servico) : servico_(servico) {}

void AvisosDoSistema::podeNotificar(std::function<void(bool)> resposta) {
    // Only a running server counts (none is started for this question), and
    // only one that shows buttons: an offer without them would be a dead end.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The same string serves as bus name and as interface name in the call below.
    const QString servico = QString::fromLatin1(NotificacoesEspelhadas::kServico);
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(servico).value()) {
        resposta(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        servico, QString::fromLatin1(NotificacoesEspelhadas::kCaminho), servico,
        QStringLiteral("GetCapabilities"));
    // The service is both the watcher's parent and the connection's context, so if it is destroyed
    // first the reply is dropped and resposta is not called. A server that stays silent for 2000
    // ms ends as an error, which answers false.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), &servico_);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, &servico_,
        [resposta = std::move(resposta)](QDBusPendingCallWatcher* w) {
            // Deferred, because this runs inside the watcher's own signal and the reply is still
            // read from it below.
            w->deleteLater();
            const QDBusPendingReply<QStringList> reply = *w;
            resposta(!reply.isError() && reply.value().contains(QStringLiteral("actions")));
        });
}

void AvisosDoSistema::oferecerCabo(const std::string& serial, const std::string& pergunta) {
    NotificacoesEspelhadas::Pedido pedido;
    // The serial keeps offers apart: "A1" gives "screen.oferta.A1", so two tablets can each have a
    // notice, while the category is common to both.
    pedido.identificador = "screen.oferta." + serial;
    pedido.categoria = "screen.oferta";
    pedido.titulo = pergunta;
    // The first string of each pair is the action's identifier and must stay untranslated; only
    // the label follows the language.
    pedido.acoes = {{"screen.sempre", traduzir("Sempre neste tablet").toStdString()},
                    {"screen.so-agora", traduzir("Só agora").toStdString()}};
    pedido.serial = serial;
    servico_.publicar(pedido);
}

void AvisosDoSistema::retirarOferta(const std::string& serial) {
    servico_.retirarIdentificador("screen.oferta." + serial);
}

void AvisosDoSistema::avisarPausa() {
    NotificacoesEspelhadas::Pedido pedido;
    pedido.identificador = "screen.pausa";
    pedido.categoria = "screen.pausa";
    pedido.titulo = traduzir("Monitor do tablet pausado").toStdString();
    pedido.corpo = traduzir("As janelas voltam ao computador em 60 s.").toStdString();
    pedido.acoes = {{"screen.trazer", traduzir("Trazer agora").toStdString()}};
    servico_.publicar(pedido);
}

void AvisosDoSistema::retirarPausa() {
    servico_.retirarIdentificador("screen.pausa");
}

void AvisosDoSistema::avisarOcupado(const std::string& texto, const std::string& pedinte) {
    NotificacoesEspelhadas::Pedido pedido;
    // One fixed identifier, so a second refused tablet replaces the first notice.
    pedido.identificador = "screen.ocupado";
    pedido.titulo = texto;
    pedido.corpo =
        traduzir(
            "%1 pediu para ser monitor e não foi conectado. Desconecte o monitor atual para usar outro tablet.")
            .arg(QString::fromStdString(pedinte))
            .toStdString();
    servico_.publicar(pedido);
}

void AvisosDoSistema::retirarOcupado() {
    servico_.retirarIdentificador("screen.ocupado");
}

}  // namespace quorveline::app
