#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineApp/links/avisos_de_janela.h"
#include "QuorvelineApp/ports/pedido_de_envio.h"
#include "QuorvelineCore/transfer/transfer_constants.h"

class QMimeData;

namespace quorveline::app {

// Where files handed over by the desktop go: the share tool's list, the session
// bus service and drops on a window. Main thread only.
class FinderSend {
  public:
    struct Destino {
        // Replaces the list the transfers window takes its files from.
        std::function<void(std::vector<std::filesystem::path>)> guardar;
        // Asks before anything is handed over; empty: hands over at once.
        ConfirmarEnvio perguntar;
        // Says that a hand-over of `quantos` paths is over `limite`; empty:
        // the refusal is only logged.
        std::function<void(std::size_t quantos, std::size_t limite)> recusar;
        std::function<void(const std::string&)> log;
        // The hand-off folder; empty: the shared rule.
        std::filesystem::path pasta;
    };

    // Most paths one hand-over may hold: what one transfer carries. A bigger
    // one is refused before anything is looked at or kept.
    static constexpr std::size_t kMaxArquivosPorEntrega = TransferConstants::maxFilesPerTransfer;

    explicit FinderSend(Destino destino, CentroDeAvisos& centro = CentroDeAvisos::padrao());

    // The files of a hand-off list; a list outside the hand-off folder is left
    // alone and only logged.
    std::vector<std::filesystem::path> lerLista(const std::string& path) const;
    // Keeps the paths that exist, asks, then hands them to the transfers window.
    void entregar(const std::vector<std::filesystem::path>& urls) const;
    // True, after logging and showing the refusal, when `quantos` paths are
    // more than one hand-over may hold.
    bool recusarSeExcede(std::size_t quantos) const;

    // A file URL whose path holds something that is not a directory.
    static bool ehArquivoComum(const std::filesystem::path& path);
    // The regular files of a drop, in drop order.
    static std::vector<std::filesystem::path> arquivosDoArraste(const QMimeData& data);

  private:
    void log(const std::string& line) const;

    Destino destino_;
    CentroDeAvisos& centro_;
};

}  // namespace quorveline::app
