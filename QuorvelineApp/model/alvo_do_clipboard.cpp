/*
 * Decides which devices the clipboard goes to, from the peer rows, the set of switched-off ids and
 * the last target used. The menu gets one direct device, a list or a reason for neither. The
 * shortcut and the URL get ids to send to, a reason, or a request to choose in the menu; a URL
 * that names no device follows the shortcut's path.
 */
#include "QuorvelineApp/model/alvo_do_clipboard.h"

#include <QtGlobal>
#include <algorithm>

namespace quorveline::app {

namespace {

// The pointers refer into peers, so they are good only while that vector is unchanged.
std::vector<const PeerRow*> conectados(const std::vector<PeerRow>& peers) {
    std::vector<const PeerRow*> out;
    for (const PeerRow& row : peers)
        if (row.isConnected)
            out.push_back(&row);
    return out;
}

std::vector<std::string> habilitados(const std::vector<PeerRow>& peers,
                                     const std::set<std::string>& desligados) {
    std::vector<std::string> out;
    for (const PeerRow* row : conectados(peers))
        if (!desligados.contains(row->peer.deviceId))
            out.push_back(row->peer.deviceId);
    return out;
}

// Meant for when no device is enabled: if some are connected even so, they must all be switched
// off.
AlvoDoClipboard::Motivo semHabilitados(const std::vector<PeerRow>& peers) {
    return conectados(peers).empty() ? AlvoDoClipboard::Motivo::nadaConectado
                                     : AlvoDoClipboard::Motivo::desligadoNosAjustes;
}

}  // namespace

// Gives the source text, only marked for translation; translating it is left to the caller.
std::string AlvoDoClipboard::ajuda(Motivo motivo) {
    switch (motivo) {
        case Motivo::nadaConectado:
            return QT_TRANSLATE_NOOP("Quorveline", "Nenhum aparelho conectado");
        case Motivo::desligadoNosAjustes:
            return QT_TRANSLATE_NOOP("Quorveline", "Desligado para este aparelho em Ajustes");
    }
    return {};
}

AlvoDoClipboard::NoMenu AlvoDoClipboard::noMenu(const std::vector<PeerRow>& peers,
                                                const std::set<std::string>& desligados) {
    const auto rows = conectados(peers);
    NoMenu out;
    if (rows.empty()) {
        out.motivo = Motivo::nadaConectado;
        return out;
    }
    // A lone device needs no list; if it is switched off, the reason is given instead.
    if (rows.size() == 1) {
        if (desligados.contains(rows.front()->peer.deviceId)) {
            out.motivo = Motivo::desligadoNosAjustes;
        } else {
            out.caso = NoMenu::Caso::direto;
            out.direto = *rows.front();
        }
        return out;
    }
    out.caso = NoMenu::Caso::lista;
    // Switched-off devices stay in the list with a false flag, but only enabled ids are collected
    // for sending.
    for (const PeerRow* row : rows) {
        const bool on = !desligados.contains(row->peer.deviceId);
        out.opcoes.push_back({*row, on});
        if (on)
            out.habilitados.push_back(row->peer.deviceId);
    }
    return out;
}

AlvoDoClipboard::ForaDoMenu AlvoDoClipboard::doAtalho(const std::vector<PeerRow>& peers,
                                                      const std::set<std::string>& desligados,
                                                      const std::optional<std::string>& ultimo) {
    const auto ids = habilitados(peers, desligados);
    if (ids.empty())
        return ForaDoMenu::nenhum(semHabilitados(peers));
    if (ids.size() == 1)
        return ForaDoMenu::enviar(ids);
    // An empty ultimo never equals kTodos, so with several devices and no history this falls
    // through to the menu.
    if (ultimo == kTodos)
        return ForaDoMenu::enviar(ids);
    // The last device counts only if it is still connected and enabled.
    if (ultimo && std::find(ids.begin(), ids.end(), *ultimo) != ids.end())
        return ForaDoMenu::enviar({*ultimo});
    return ForaDoMenu::escolherNoMenu();
}

AlvoDoClipboard::ForaDoMenu AlvoDoClipboard::daURL(const std::optional<std::string>& aparelho,
                                                   const std::vector<PeerRow>& peers,
                                                   const std::set<std::string>& desligados,
                                                   const std::optional<std::string>& ultimo) {
    if (!aparelho)
        return doAtalho(peers, desligados, ultimo);
    if (*aparelho == kTodos) {
        const auto ids = habilitados(peers, desligados);
        if (ids.empty())
            return ForaDoMenu::nenhum(semHabilitados(peers));
        return ForaDoMenu::enviar(ids);
    }
    // A device named by id is matched against the connected rows alone; desligados is not
    // consulted.
    for (const PeerRow* row : conectados(peers))
        if (row->peer.deviceId == *aparelho)
            return ForaDoMenu::enviar({*aparelho});
    return ForaDoMenu::naoConectado(*aparelho);
}

}  // namespace quorveline::app
