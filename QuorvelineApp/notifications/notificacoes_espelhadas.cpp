/*
 * Shows, replaces and withdraws desktop notifications by calling the session's notification server
 * over D-Bus and listening to its signals. The public calls fill a Pedido and hand it to enviar,
 * which sends Notify without waiting; the answer brings the server's id, stored in ids_ by
 * identifier and in mostradas_ by id. While that answer is pending, emVoo_ holds the newest
 * request for the same identifier and retirarAoChegar_ a withdrawal, so the last call wins.
 * Signals come back by id through mostradas_, and actions of "screen." categories end in the
 * handler set by setAoResponderMonitor.
 */
#include "QuorvelineApp/notifications/notificacoes_espelhadas.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace quorveline::app {

namespace {

QDBusMessage chamada(const char* metodo) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(NotificacoesEspelhadas::kServico),
                                          QString::fromLatin1(NotificacoesEspelhadas::kCaminho),
                                          QString::fromLatin1(NotificacoesEspelhadas::kServico),
                                          QString::fromLatin1(metodo));
}

// Unknown keys give nullopt, which makes aoAgir drop the action. "default" is not in this table
// because aoAgir settles it first.
std::optional<AcaoDeAviso> acaoDe(const QString& texto) {
    if (texto == QLatin1String("screen.sempre"))
        return AcaoDeAviso::sempre;
    if (texto == QLatin1String("screen.so-agora"))
        return AcaoDeAviso::soAgora;
    if (texto == QLatin1String("screen.trazer"))
        return AcaoDeAviso::trazer;
    if (texto == QLatin1String("screen.abrir"))
        return AcaoDeAviso::abrir;
    return std::nullopt;
}

}  // namespace

NotificacoesEspelhadas::NotificacoesEspelhadas(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // With the service named, the bus delivers these only from the name's
    // current owner.
    bus.connect(QString::fromLatin1(kServico), QString::fromLatin1(kCaminho),
                QString::fromLatin1(kServico), QStringLiteral("NotificationClosed"), this,
                SLOT(aoFechar(uint, uint)));
    bus.connect(QString::fromLatin1(kServico), QString::fromLatin1(kCaminho),
                QString::fromLatin1(kServico), QStringLiteral("ActionInvoked"), this,
                SLOT(aoAgir(uint, QString, QDBusMessage)));
}

void NotificacoesEspelhadas::prepararNoInicio() {
    // Nothing to ask on this desktop: a running notification server is the
    // permission. Its capabilities are read once, now.
    if (permitido())
        leMarcacao();
}

void NotificacoesEspelhadas::setAoResponderMonitor(RespostaDoMonitor handler) {
    aoResponderMonitor_ = std::move(handler);
}

// Asks the bus again at each call, since a server may start or leave during the run. A server that
// is installed but not running has no owner for the name and counts as absent.
bool NotificacoesEspelhadas::permitido() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(kServico)).value();
}

// An empty marcacao_ means not known yet; a stored false means the server does not read markup.
// The first valid answer is kept for the run, and asking for it blocks this thread for up to 2000
// ms.
bool NotificacoesEspelhadas::leMarcacao() {
    if (!marcacao_) {
        const QDBusReply<QStringList> reply =
            QDBusConnection::sessionBus().call(chamada("GetCapabilities"), QDBus::Block, 2000);
        if (!reply.isValid())
            return false;  // asked again next time
        marcacao_ = reply.value().contains(QStringLiteral("body-markup"));
    }
    return *marcacao_;
}

// A server that reads markup could take the sign in "a < b" for a tag, so it travels as an entity;
// a server without markup would show that entity literally, so there the text goes unchanged.
QString NotificacoesEspelhadas::corpoDe(const std::string& texto) {
    const QString plain = QString::fromStdString(texto);
    return leMarcacao() ? plain.toHtmlEscaped() : plain;
}

void NotificacoesEspelhadas::mostrar(const NotificationMirrorPayload& n,
                                     const std::string& deviceId, const std::string& de) {
    log_.notice("notificação espelhada de " + escapePeerText(de) + " [" +
                escapePeerText(n.packageName) + "]: <private>");
    Pedido pedido;
    // retirar builds the same string, so the two must change together: device "d1" with key "k7"
    // gives "espelhada:d1:k7". The device id keeps equal keys of two phones apart.
    pedido.identificador = "espelhada:" + deviceId + ":" + n.key;
    pedido.titulo = n.appName.empty() ? n.packageName : n.appName;
    pedido.corpo = n.title.empty() ? n.body : n.title + "\n" + n.body;
    enviar(pedido,
           "notificação de " + escapePeerText(n.packageName) +
               " descartada: o macOS não autorizou o Quorveline a notificar",
           true);
}

void NotificacoesEspelhadas::retirar(const std::string& deviceId, const std::string& key) {
    retirarIdentificador("espelhada:" + deviceId + ":" + key);
}

void NotificacoesEspelhadas::retirarIdentificador(const std::string& identificador) {
    // A Notify still unanswered has no id to close, so the waiting request is dropped and the
    // withdrawal noted for the answer. The method then goes on, because an earlier notification
    // under the same identifier may still be shown.
    if (auto voando = emVoo_.find(identificador); voando != emVoo_.end()) {
        voando->second.reset();
        retirarAoChegar_[identificador] = true;
    }
    const auto found = ids_.find(identificador);
    if (found == ids_.end())
        return;
    const std::uint32_t id = found->second;
    // Both maps forget the id before the call goes out, so the NotificationClosed signal that
    // follows finds nothing in aoFechar.
    ids_.erase(found);
    mostradas_.erase(id);
    if (!permitido())
        return;
    QDBusMessage call = chamada("CloseNotification");
    call << id;
    QDBusConnection::sessionBus().send(call);
}

void NotificacoesEspelhadas::recusadaPorPreferencia(const std::string& deviceId) {
    log_.notice("notificação de " + escapePeerText(deviceId) +
                " ignorada: espelhamento desligado para este aparelho nos Ajustes do Mac");
}

void NotificacoesEspelhadas::avisarEnvioAvulso(const std::string& frase) {
    Pedido pedido;
    pedido.identificador = "clipboard.envio";
    pedido.titulo = tr("Área de transferência").toStdString();
    pedido.corpo = frase;
    enviar(pedido, "envio avulso sem notificação: o macOS não autorizou", false);
}

void NotificacoesEspelhadas::avisar(const std::string& titulo, const std::string& texto) {
    Pedido pedido;
    pedido.identificador = "aviso";
    pedido.titulo = titulo;
    pedido.corpo = texto;
    enviar(pedido, "aviso sem notificação: sem servidor de notificações: " + texto, false);
}

void NotificacoesEspelhadas::publicar(const Pedido& pedido) {
    enviar(pedido, "notificação " + pedido.categoria + " descartada: sem servidor de notificações",
           false);
}

void NotificacoesEspelhadas::enviar(const Pedido& pedido, const std::string& semPermissao,
                                    bool espelhada) {
    if (!permitido()) {
        if (espelhada)
            log_.error(semPermissao);
        else
            log_.notice(semPermissao);
        return;
    }
    // An entry here means a Notify is unanswered, and its optional holds the request waiting
    // behind it. If A is in flight and B then C arrive, C overwrites B and goes out once A is
    // answered. A newer request also cancels a noted withdrawal.
    if (auto voando = emVoo_.find(pedido.identificador); voando != emVoo_.end()) {
        voando->second = pedido;
        retirarAoChegar_.erase(pedido.identificador);
        return;
    }
    emVoo_[pedido.identificador] = std::nullopt;
    const auto anterior = ids_.find(pedido.identificador);
    // Zero asks the server for a new notification; another value names the one to replace.
    const std::uint32_t substitui = anterior == ids_.end() ? 0 : anterior->second;

    // The protocol takes actions as one flat list, key and label alternating. "default" is the key
    // reported when the notification itself is clicked, so it needs no label.
    QStringList acoes;
    for (const auto& [key, label] : pedido.acoes)
        acoes << QString::fromStdString(key) << QString::fromStdString(label);
    if (pedido.categoria.rfind("screen.", 0) == 0 && !acoes.contains(QStringLiteral("default")))
        acoes << QStringLiteral("default") << QString();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dev.quorveline.mac"));
    hints.insert(QStringLiteral("suppress-sound"), true);
    if (!pedido.categoria.empty())
        hints.insert(QStringLiteral("x-quorveline-categoria"),
                     QString::fromStdString(pedido.categoria));

    QDBusMessage call = chamada("Notify");
    call << QStringLiteral("Quorveline") << substitui << QString()
         << QString::fromStdString(pedido.titulo) << corpoDe(pedido.corpo) << acoes << hints
         << qint32(-1);
    // The watcher is a child of this object, so destroying the object ends the wait and the lambda
    // cannot run with a dead this.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    const bool ehEspelhada = espelhada;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, pedido, ehEspelhada](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                std::optional<Pedido> seguinte;
                // The in-flight entry must go before the calls at the end: enviar would otherwise
                // find it and queue the request behind an answer already received.
                if (auto voando = emVoo_.find(pedido.identificador); voando != emVoo_.end()) {
                    seguinte = std::move(voando->second);
                    emVoo_.erase(voando);
                }
                const bool retirar = retirarAoChegar_.erase(pedido.identificador) > 0;
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    const std::string texto = reply.error().message().toStdString();
                    log_.error(ehEspelhada ? "não consegui mostrar a notificação: " + texto
                                           : "aviso do envio avulso não saiu: " + texto);
                } else {
                    const std::uint32_t id = reply.value();
                    // The server may answer with another id when the old notification is gone.
                    // With 7 stored and 9 returned, the entry for 7 is erased, so a late signal
                    // about 7 cannot touch the new notification's records.
                    if (auto old = ids_.find(pedido.identificador);
                        old != ids_.end() && old->second != id)
                        mostradas_.erase(old->second);
                    ids_[pedido.identificador] = id;
                    mostradas_[id] = pedido;
                }
                // At most one of the two is set, since a withdrawal empties the queue and a queued
                // request clears the withdrawal. After a successful answer both work on the id
                // just stored.
                if (retirar)
                    retirarIdentificador(pedido.identificador);
                else if (seguinte)
                    enviar(*seguinte, {}, ehEspelhada);
            });
}

void NotificacoesEspelhadas::aoFechar(uint id, uint) {
    const auto found = mostradas_.find(id);
    if (found == mostradas_.end())
        return;
    ids_.erase(found->second.identificador);
    mostradas_.erase(found);
}

void NotificacoesEspelhadas::aoAgir(uint id, const QString& action, const QDBusMessage& message) {
    // Only the server that shows our notifications speaks for them, and only
    // about ids it gave us in this run.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.interface() ||
        bus.interface()->serviceOwner(QString::fromLatin1(kServico)).value() != message.service())
        return;
    const auto found = mostradas_.find(id);
    if (found == mostradas_.end())
        return;
    const Pedido& pedido = found->second;
    if (pedido.categoria.rfind("screen.", 0) != 0)
        return;
    std::optional<AcaoDeAviso> acao;
    // A click on the notification itself means abrir, except under "screen.pausa", where it does
    // nothing and the keyed actions still count.
    if (action == QLatin1String("default")) {
        if (pedido.categoria == "screen.pausa")
            return;
        acao = AcaoDeAviso::abrir;
    } else {
        acao = acaoDe(action);
    }
    if (!acao || !aoResponderMonitor_)
        return;
    aoResponderMonitor_(*acao, pedido.serial);
}

}  // namespace quorveline::app
