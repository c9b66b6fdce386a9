#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelineApp/mirror/mirror_state.h"
#include "QuorvelineApp/model/app_model_rows.h"

namespace quorveline::app {

// Which device a mirror request goes to, what the menu's mirror rows and the
// mirror window's picker show, and the refusal of a device that cannot send a
// picture. Pure functions of their arguments.
namespace AlvoDoEspelho {

enum class Motivo { nadaConectado, nenhumAndroid };
std::string titulo(Motivo motivo);
std::string ajuda(Motivo motivo);

struct Pedido {
    PeerRow alvo;
    MirrorSource fonte = MirrorSource::screen;
    const std::string& deviceId() const { return alvo.peer.deviceId; }
    bool operator==(const Pedido&) const = default;
};

struct Nenhum {
    Motivo motivo;
    bool operator==(const Nenhum&) const = default;
};
struct Unico {
    PeerRow row;
    bool operator==(const Unico&) const = default;
};
struct Varios {
    std::vector<PeerRow> rows;
    bool operator==(const Varios&) const = default;
};
using Escolha = std::variant<Nenhum, Unico, Varios>;

// State of one menu row.
struct Pedir {
    Pedido pedido;
    bool operator==(const Pedir&) const = default;
};
struct Lista {
    std::vector<Pedido> pedidos;
    bool operator==(const Lista&) const = default;
};
struct Desabilitado {
    Motivo motivo;
    bool operator==(const Desabilitado&) const = default;
};
// A session is running: the row brings the mirror window forward.
struct TrazerJanela {
    bool operator==(const TrazerJanela&) const = default;
};
using NoMenu = std::variant<Pedir, Lista, Desabilitado, TrazerJanela>;

// State of the window's picker.
struct Direto {
    Pedido pedido;
    bool operator==(const Direto&) const = default;
};
struct Escolher {
    std::vector<PeerRow> rows;
    std::optional<Pedido> marcado;
    MirrorSource fonte = MirrorSource::screen;
    bool operator==(const Escolher&) const = default;
};
using NaJanela = std::variant<Nenhum, Direto, Escolher>;

// The window's own preselection, kept by the mirror driver.
struct EscolhaDaJanela {
    std::optional<std::string> aparelho;
    std::optional<MirrorSource> fonte;
    bool operator==(const EscolhaDaJanela&) const = default;
};

std::vector<PeerRow> capazes(const std::vector<PeerRow>& peers);
std::optional<PeerRow> pedido(const std::string& deviceId, const std::vector<PeerRow>& peers);
Escolha escolha(const std::vector<PeerRow>& peers);
// The refusal of a paired device that is not Android; nothing otherwise.
std::optional<MirrorState> trava(const std::string& deviceId, MirrorSource fonte,
                                 const std::vector<PeerRow>& peers);
NoMenu noMenu(const MirrorState::Phase& fase, const std::vector<PeerRow>& peers,
              MirrorSource fonte);
NaJanela naJanela(const std::vector<PeerRow>& peers, const MirrorState& ultimaSessao,
                  const EscolhaDaJanela& escolhaDaJanela);
std::string tituloDaJanela(const std::vector<PeerRow>& peers, const MirrorState& mirror,
                           const EscolhaDaJanela& escolhaDaJanela);

}  // namespace AlvoDoEspelho

}  // namespace quorveline::app
