#pragma once

#include <QString>
#include <vector>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/model/app_model_rows.h"
#include "QuorvelineApp/ports/app_model_port.h"

namespace quorveline::app {

// What the menu's header shows for the server's state and the devices.
struct HeaderLook {
    QString title;
    QString symbol;
    VelumbraColor tint;
    VelumbraColor dot;
    QString status;
};

std::vector<PeerRow> connectedPeers(const std::vector<PeerRow>& peers);
HeaderLook headerLook(const ServerStatus& status, const std::vector<PeerRow>& peers);

// Progress of an active row: 0 for an unknown total, capped at 1.
double fractionOf(const TransferRow& row);
// The fraction in whole percent, cut toward zero: 999 of 1000 is "99%".
QString percentText(const TransferRow& row);
std::vector<TransferRow> activeTransfers(const std::vector<TransferRow>& rows);
// The three newest finished rows.
std::vector<TransferRow> recentTransfers(const std::vector<TransferRow>& rows);

// Where chosen files go, by the devices connected at the moment.
enum class DestinoDosArquivos { nenhum, umAparelho, janelaDeTransferencias };
DestinoDosArquivos destinoDosArquivos(std::size_t connected);

}  // namespace quorveline::app
