#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineApp/model/app_model_rows.h"

namespace quorveline::app {

// Which devices a one-shot clipboard send goes to: the menu shows a choice, the
// hot key and links decide alone from the last choice made in the menu. Pure
// functions of the peer rows, the switched-off set and that last choice.
struct AlvoDoClipboard {
    AlvoDoClipboard() = delete;

    // The last choice stored for several devices at once.
    static constexpr const char* kTodos = "all";

    enum class Motivo { nadaConectado, desligadoNosAjustes };
    static std::string ajuda(Motivo motivo);

    struct Opcao {
        PeerRow alvo;
        bool habilitado = false;
        const std::string& deviceId() const { return alvo.peer.deviceId; }
        bool operator==(const Opcao&) const = default;
    };

    // The menu item: disabled with a reason, one device at once, or a list.
    struct NoMenu {
        enum class Caso { desabilitado, direto, lista };
        Caso caso = Caso::desabilitado;
        Motivo motivo = Motivo::nadaConectado;  // desabilitado
        std::optional<PeerRow> direto;          // direto
        std::vector<Opcao> opcoes;              // lista
        std::vector<std::string> habilitados;   // lista: ids of the enabled options
        bool operator==(const NoMenu&) const = default;
    };

    // The decision for the hot key and links.
    struct ForaDoMenu {
        enum class Caso { enviar, nenhum, naoConectado, escolherNoMenu };
        Caso caso = Caso::escolherNoMenu;
        std::vector<std::string> ids;           // enviar
        Motivo motivo = Motivo::nadaConectado;  // nenhum
        std::string aparelho;                   // naoConectado
        bool operator==(const ForaDoMenu&) const = default;

        static ForaDoMenu enviar(std::vector<std::string> ids) {
            return {Caso::enviar, std::move(ids), Motivo::nadaConectado, {}};
        }
        static ForaDoMenu nenhum(Motivo m) { return {Caso::nenhum, {}, m, {}}; }
        static ForaDoMenu naoConectado(std::string id) {
            return {Caso::naoConectado, {}, Motivo::nadaConectado, std::move(id)};
        }
        static ForaDoMenu escolherNoMenu() { return {}; }
    };

    static NoMenu noMenu(const std::vector<PeerRow>& peers,
                         const std::set<std::string>& desligados);
    static ForaDoMenu doAtalho(const std::vector<PeerRow>& peers,
                               const std::set<std::string>& desligados,
                               const std::optional<std::string>& ultimo);
    static ForaDoMenu daURL(const std::optional<std::string>& aparelho,
                            const std::vector<PeerRow>& peers,
                            const std::set<std::string>& desligados,
                            const std::optional<std::string>& ultimo);
};

}  // namespace quorveline::app
