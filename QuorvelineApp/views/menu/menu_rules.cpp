/*
 * Turns the server's status and the model's rows into what the menu shows, in functions that keep
 * nothing between calls. The server's state is judged before the devices: connected peers decide
 * the symbol, colours and status only while it runs, though they decide the title in every state.
 * The filters copy rows in the order given, so "first" and "newest" here mean whatever the caller
 * put at the front.
 */
#include "QuorvelineApp/views/menu/menu_rules.h"

#include <algorithm>
#include <cmath>

#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

std::vector<PeerRow> connectedPeers(const std::vector<PeerRow>& peers) {
    std::vector<PeerRow> connected;
    std::copy_if(peers.begin(), peers.end(), std::back_inserter(connected),
                 [](const PeerRow& row) { return row.isConnected; });
    return connected;
}

HeaderLook headerLook(const ServerStatus& status, const std::vector<PeerRow>& peers) {
    const std::vector<PeerRow> connected = connectedPeers(peers);
    HeaderLook look;
    look.title = connected.empty() ? QStringLiteral("Quorveline")
                                   : textoDeUmaLinha(connected.front().peer.displayName);
    // Starting and failed return from inside the switch, so neither mentions devices in its
    // status. Only running breaks out to the part below.
    switch (status.kind) {
        case ServerStatus::Kind::starting:
            look.symbol = QStringLiteral("arrow.triangle.2.circlepath");
            look.tint = Velumbra::Text::tertiary;
            look.dot = Velumbra::Semantic::warning;
            look.status = traduzir("iniciando...");
            return look;
        case ServerStatus::Kind::failed:
            look.symbol = QStringLiteral("exclamationmark.triangle");
            look.tint = Velumbra::Semantic::negative;
            look.dot = Velumbra::Semantic::negative;
            look.status = traduzir("fora do ar");
            return look;
        case ServerStatus::Kind::running:
            break;
    }
    if (!connected.empty()) {
        look.symbol = QStringLiteral("iphone.radiowaves.left.and.right");
        look.tint = Velumbra::Accent::s300;
        look.dot = Velumbra::Semantic::positive;
        QStringList parts{traduzir("Mesma rede")};
        if (connected.size() > 1)
            parts << traduzir("%1 aparelhos").arg(connected.size());
        // The battery is the first connected device's alone, even when the count covers several.
        // Two devices, the first at 80, give "Mesma rede · 2 aparelhos · 80%" before translation.
        if (const auto& battery = connected.front().batteryLevel)
            parts << QString::number(*battery) + QLatin1Char('%');
        look.status = parts.join(QStringLiteral(" · "));
        return look;
    }
    look.symbol = QStringLiteral("iphone.slash");
    look.tint = Velumbra::Text::tertiary;
    look.dot = Velumbra::Neutral::s600;
    look.status = peers.empty()
                      ? traduzir("no ar na porta %1 — nenhum aparelho pareado").arg(status.port)
                      : traduzir("no ar na porta %1 — nada conectado").arg(status.port);
    return look;
}

double fractionOf(const TransferRow& row) {
    // Keeps a zero total from reaching the division below.
    if (row.totalBytes < 1)
        return 0;
    return std::min(1.0, double(row.bytesTransferred) / double(row.totalBytes));
}

QString percentText(const TransferRow& row) {
    return QString::number(static_cast<long long>(std::floor(fractionOf(row) * 100.0))) +
           QLatin1Char('%');
}

std::vector<TransferRow> activeTransfers(const std::vector<TransferRow>& rows) {
    std::vector<TransferRow> active;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(active),
                 [](const TransferRow& row) { return row.isActive(); });
    return active;
}

std::vector<TransferRow> recentTransfers(const std::vector<TransferRow>& rows) {
    std::vector<TransferRow> recent;
    for (const TransferRow& row : rows) {
        // Nothing is sorted here: the rows must already come newest first for these to be the
        // latest. The size check stops the scan at the third finished row, and fewer than three
        // are returned as they are.
        if (!row.isActive())
            recent.push_back(row);
        if (recent.size() == 3)
            break;
    }
    return recent;
}

DestinoDosArquivos destinoDosArquivos(std::size_t connected) {
    if (connected == 0)
        return DestinoDosArquivos::nenhum;
    return connected == 1 ? DestinoDosArquivos::umAparelho
                          : DestinoDosArquivos::janelaDeTransferencias;
}

}  // namespace quorveline::app
