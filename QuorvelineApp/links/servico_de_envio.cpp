/*
 * Receives file lists over the session bus and passes them to FinderSend. A call is first checked
 * for size, then its items are turned into local paths, and what remains is delivered in one go.
 * ServicesMenuDBus puts the object on the bus.
 */
#include "QuorvelineApp/links/servico_de_envio.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QUrl>

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineApp/views/confirmacao_de_envio.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

ServicoDeEnvio::ServicoDeEnvio(FinderSend finderSend, QObject* parent)
    : QObject(parent), finderSend_(std::move(finderSend)) {}

void ServicoDeEnvio::EnviarPeloQuorveline(const QStringList& arquivos) {
    // The count covers the raw items, before unusable ones are dropped. A list over the limit is
    // refused whole, not cut short.
    if (finderSend_.recusarSeExcede(static_cast<std::size_t>(arquivos.size()))) {
        // An error reply needs a pending D-Bus call; a direct call of the slot just returns.
        if (calledFromDBus())
            sendErrorReply(
                QDBusError::LimitsExceeded,
                ConfirmacaoDeEnvio::textoDoExcesso(static_cast<std::size_t>(arquivos.size()),
                                                   FinderSend::kMaxArquivosPorEntrega));
        return;
    }
    std::vector<std::filesystem::path> urls;
    for (const QString& item : arquivos) {
        const QUrl url(item);
        if (url.isLocalFile())
            urls.emplace_back(url.toLocalFile().toStdString());
        else if (item.startsWith(QLatin1Char('/')))
            urls.emplace_back(item.toStdString());
    }
    if (urls.empty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, tr(kSemArquivos));
        return;
    }
    finderSend_.entregar(urls);
}

void ServicesMenuDBus::definirProvedor(ServicoDeEnvioPort& provedor) {
    auto* servico = dynamic_cast<ServicoDeEnvio*>(&provedor);
    if (!servico)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const Log log(kLogSubsystem, "servicos");
    if (!bus.isConnected()) {
        log.info("sem barramento de sessão: o serviço de envio não foi publicado");
        return;
    }
    // The object goes up before the name, so a caller that finds the name also finds the object.
    // If the object fails, the name is not requested.
    if (!bus.registerObject(QString::fromLatin1(ServicoDeEnvio::kCaminho), servico,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QString::fromLatin1(ServicoDeEnvio::kServico)))
        log.error("o serviço de envio não foi publicado: " +
                  bus.lastError().message().toStdString());
}

}  // namespace quorveline::app
