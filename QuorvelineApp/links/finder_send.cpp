/*
 * Takes paths handed over by the desktop, filters them and passes them to the transfers window.
 * lerLista() and arquivosDoArraste() produce paths, and entregar() applies the limit, drops what
 * does not exist, asks if a question is set, then stores the list and posts the request to open
 * the window. Refusals are logged and give an empty result or no hand-over, rather than an
 * exception.
 */
#include "QuorvelineApp/links/finder_send.h"

#include <QMimeData>
#include <QUrl>

#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/handoff/lista_de_envio.h"

namespace quorveline::app {

FinderSend::FinderSend(Destino destino, CentroDeAvisos& centro)
    : destino_(std::move(destino)), centro_(centro) {}

void FinderSend::log(const std::string& line) const {
    if (destino_.log)
        destino_.log(line);
}

std::vector<std::filesystem::path> FinderSend::lerLista(const std::string& path) const {
    std::filesystem::path pasta = destino_.pasta;
    if (pasta.empty()) {
        try {
            // Working out the shared folder can throw; that becomes a refused list, so the caller
            // just gets no files.
            pasta = handoff::pastaDeEnvio();
        } catch (const std::exception& error) {
            log("lista de envio recusada: " + escapePeerText(path) + " (" + error.what() + ")");
            return {};
        }
    }
    const auto leitura = handoff::lerLista(path, pasta);
    switch (leitura.caso) {
        case handoff::LeituraDaLista::Caso::lida:
            return leitura.arquivos;
        case handoff::LeituraDaLista::Caso::ilegivel:
            log("lista de envio ilegível: " + escapePeerText(path));
            return {};
        case handoff::LeituraDaLista::Caso::recusada:
            log("lista de envio recusada: " + escapePeerText(path) + " (" + leitura.motivo + ")");
            return {};
    }
    return {};
}

// The limit itself is still accepted; only a larger count is refused.
bool FinderSend::recusarSeExcede(std::size_t quantos) const {
    if (quantos <= kMaxArquivosPorEntrega)
        return false;
    log("entrega recusada: " + std::to_string(quantos) + " arquivos, o máximo é " +
        std::to_string(kMaxArquivosPorEntrega));
    if (destino_.recusar)
        destino_.recusar(quantos, kMaxArquivosPorEntrega);
    return true;
}

void FinderSend::entregar(const std::vector<std::filesystem::path>& urls) const {
    // Counts the paths as received, before any disk access, so missing files count towards the
    // limit too.
    if (recusarSeExcede(urls.size()))
        return;
    std::vector<std::filesystem::path> existentes;
    for (const auto& url : urls) {
        std::error_code error;
        // The error_code form gives false instead of throwing when a path cannot be examined.
        // Directories pass here, unlike in arquivosDoArraste().
        if (url.is_absolute() && std::filesystem::exists(url, error))
            existentes.push_back(url);
    }
    if (existentes.empty())
        return;
    // The action may run long after this call returns, so it holds copies of the callbacks and
    // paths and never `this`. The centre is held by pointer and must outlive the question.
    auto guardar = destino_.guardar;
    auto registrar = destino_.log;
    CentroDeAvisos* centro = &centro_;
    auto entrega = [guardar, registrar, centro, existentes] {
        if (registrar)
            registrar("arquivos para enviar: " + std::to_string(existentes.size()));
        // The list is stored before the post, because subscribers run inside postar() and would
        // otherwise find the previous files.
        if (guardar)
            guardar(existentes);
        centro->postar({NomesDeAviso::enviarArquivos, {}});
    };
    if (!destino_.perguntar) {
        entrega();
        return;
    }
    PedidoDeEnvio pedido;
    // One file has its own sentence; from two on, the count replaces %1.
    pedido.pergunta =
        existentes.size() == 1
            ? traduzir("Enviar este arquivo pelo Quorveline?").toStdString()
            : traduzir("Enviar %1 arquivos pelo Quorveline?").arg(existentes.size()).toStdString();
    for (const auto& url : existentes)
        pedido.itens.push_back(url.string());
    destino_.perguntar(pedido, entrega);
}

// Links are followed, so a dangling one is refused. Whatever exists and is not a directory is
// accepted, not just regular files.
bool FinderSend::ehArquivoComum(const std::filesystem::path& path) {
    std::error_code error;
    return path.is_absolute() && std::filesystem::exists(path, error) &&
           !std::filesystem::is_directory(path, error);
}

std::vector<std::filesystem::path> FinderSend::arquivosDoArraste(const QMimeData& data) {
    std::vector<std::filesystem::path> out;
    for (const QUrl& url : data.urls()) {
        // Web addresses and other remote URLs in the drop are skipped without a message.
        if (!url.isLocalFile())
            continue;
        const std::filesystem::path path(url.toLocalFile().toStdString());
        if (ehArquivoComum(path))
            out.push_back(path);
    }
    return out;
}

}  // namespace quorveline::app
