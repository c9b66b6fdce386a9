/*
 * Decides which device a mirror request can go to and what the menu and the mirror window show for
 * it. Everything starts from capazes, the connected Android rows; escolha reduces them to none,
 * one or several, and noMenu and naJanela turn that into the state of the menu row or the picker.
 * tituloDaJanela follows the same path, so the title agrees with the picker. Nothing is stored
 * between calls.
 */
#include "QuorvelineApp/mirror/alvo_do_espelho.h"

#include <algorithm>

#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app::AlvoDoEspelho {

namespace {

// The pointer leads into rows and lasts only as long as that vector is unchanged. With duplicate
// ids the first row wins.
const PeerRow* linhaDe(const std::string& deviceId, const std::vector<PeerRow>& rows) {
    auto found = std::find_if(rows.begin(), rows.end(),
                              [&](const PeerRow& r) { return r.peer.deviceId == deviceId; });
    return found == rows.end() ? nullptr : &*found;
}

}  // namespace

std::string titulo(Motivo motivo) {
    return motivo == Motivo::nadaConectado ? traduzir("Nenhum aparelho conectado").toStdString()
                                           : traduzir("Nenhum Android conectado").toStdString();
}

std::string ajuda(Motivo motivo) {
    return motivo == Motivo::nadaConectado
               ? traduzir("Nenhum aparelho conectado").toStdString()
               : traduzir("Só o Android manda a tela e a câmera; computador e iPhone não.")
                     .toStdString();
}

// Keeps the order of peers. OuvinteDeJanelas applies the same test in mandaTela, so a change of
// the rule belongs in both places.
std::vector<PeerRow> capazes(const std::vector<PeerRow>& peers) {
    std::vector<PeerRow> rows;
    std::copy_if(peers.begin(), peers.end(), std::back_inserter(rows), [](const PeerRow& r) {
        return r.isConnected && r.peer.platform == Platform::android;
    });
    return rows;
}

// Searches only the capable rows: a known device that is disconnected or not Android gives none.
// The row is copied out before the local list goes away.
std::optional<PeerRow> pedido(const std::string& deviceId, const std::vector<PeerRow>& peers) {
    const std::vector<PeerRow> rows = capazes(peers);
    if (const PeerRow* row = linhaDe(deviceId, rows))
        return *row;
    return std::nullopt;
}

Escolha escolha(const std::vector<PeerRow>& peers) {
    std::vector<PeerRow> rows = capazes(peers);
    if (rows.size() == 1)
        return Unico{rows.front()};
    if (rows.size() > 1)
        return Varios{std::move(rows)};
    // No capable row exists here, so a connected one must be another platform. One connected
    // computer gives nenhumAndroid; an offline Android alone gives nadaConectado.
    const bool algum =
        std::any_of(peers.begin(), peers.end(), [](const PeerRow& r) { return r.isConnected; });
    return Nenhum{algum ? Motivo::nenhumAndroid : Motivo::nadaConectado};
}

std::optional<MirrorState> trava(const std::string& deviceId, MirrorSource fonte,
                                 const std::vector<PeerRow>& peers) {
    // Searches all peers, since capazes would already have dropped the rows to refuse. An unknown
    // device or a disconnected Android is not refused here.
    const PeerRow* row = linhaDe(deviceId, peers);
    if (!row || row->peer.platform == Platform::android)
        return std::nullopt;
    MirrorState refusal;
    refusal.deviceId = deviceId;
    refusal.phase = MirrorState::Phase::declined(MirrorDeclineReason::unsupported);
    refusal.source = fonte;
    return refusal;
}

NoMenu noMenu(const MirrorState::Phase& fase, const std::vector<PeerRow>& peers,
              MirrorSource fonte) {
    // Comes before the device list, so the window stays reachable even if the list is empty by
    // now.
    if (fase.running())
        return TrazerJanela{};
    const Escolha e = escolha(peers);
    if (auto* nenhum = std::get_if<Nenhum>(&e))
        return Desabilitado{nenhum->motivo};
    if (auto* unico = std::get_if<Unico>(&e))
        return Pedir{Pedido{unico->row, fonte}};
    Lista lista;
    // Only Varios is left at this point, so std::get cannot throw.
    for (const PeerRow& row : std::get<Varios>(e).rows)
        lista.pedidos.push_back(Pedido{row, fonte});
    return lista;
}

NaJanela naJanela(const std::vector<PeerRow>& peers, const MirrorState& ultimaSessao,
                  const EscolhaDaJanela& escolhaDaJanela) {
    // The window's own choice of source wins over that of the last session.
    const MirrorSource fonte = escolhaDaJanela.fonte.value_or(ultimaSessao.source);
    const Escolha e = escolha(peers);
    if (auto* nenhum = std::get_if<Nenhum>(&e))
        return *nenhum;
    if (auto* unico = std::get_if<Unico>(&e))
        return Direto{Pedido{unico->row, fonte}};
    Escolher escolher{std::get<Varios>(e).rows, std::nullopt, fonte};
    // The window's device is tried first, then the last session's. If the window chose A, which
    // has left, and the last session used B, which is still capable, B is marked. With neither
    // present, marcado stays empty.
    for (const auto& id : {escolhaDaJanela.aparelho, ultimaSessao.deviceId}) {
        if (!id)
            continue;
        if (const PeerRow* row = linhaDe(*id, escolher.rows)) {
            escolher.marcado = Pedido{*row, fonte};
            break;
        }
    }
    return escolher;
}

std::string tituloDaJanela(const std::vector<PeerRow>& peers, const MirrorState& mirror,
                           const EscolhaDaJanela& escolhaDaJanela) {
    // A running session names its own device, whatever the picker would offer now.
    if (mirror.phase.running() && mirror.deviceId) {
        if (const PeerRow* row = linhaDe(*mirror.deviceId, peers))
            return row->peer.displayName;
        return titulo(Motivo::nadaConectado);
    }
    const NaJanela janela = naJanela(peers, mirror, escolhaDaJanela);
    if (auto* nenhum = std::get_if<Nenhum>(&janela))
        return titulo(nenhum->motivo);
    if (auto* direto = std::get_if<Direto>(&janela))
        return direto->pedido.alvo.peer.displayName;
    const auto& escolher = std::get<Escolher>(janela);
    return escolher.marcado ? escolher.marcado->alvo.peer.displayName
                            : traduzir("Qual aparelho?").toStdString();
}

}  // namespace quorveline::app::AlvoDoEspelho
