/*
 * Looks up the condition a session must meet for a message type, by a linear search of one
 * constant table that needs no locking or setup.
 */
#include "QuorvelineCore/session/message_routes.h"

#include <array>
#include <utility>

namespace quorveline {

std::optional<MessageGate> gateForIncomingType(std::string_view type) {
    // The size must follow the rows: too small does not compile, while too large leaves trailing
    // entries with an empty name and the gate none.
    static constexpr std::array<std::pair<std::string_view, MessageGate>, 30> routes{{
        {"pair.request", MessageGate::none},
        {"pair.invite", MessageGate::none},
        {"transfer.offer", MessageGate::paired},
        {"transfer.response", MessageGate::trustedSilent},
        {"transfer.complete", MessageGate::trustedLink},
        {"transfer.cancel", MessageGate::trustedSilent},
        {"clipboard.push", MessageGate::paired},
        {"clipboard.response", MessageGate::paired},
        {"clipboard.request", MessageGate::paired},
        {"drag.start", MessageGate::paired},
        {"drag.edge", MessageGate::paired},
        {"drag.launch", MessageGate::paired},
        {"drag.cancel", MessageGate::paired},
        {"drag.refuse", MessageGate::paired},
        {"drag.arrange", MessageGate::paired},
        {"drag.color", MessageGate::paired},
        {"clipboard.ack", MessageGate::paired},
        {"notification.mirror", MessageGate::paired},
        {"notification.removed", MessageGate::paired},
        {"mirror.response", MessageGate::paired},
        {"mirror.offer", MessageGate::paired},
        {"mirror.ice", MessageGate::paired},
        {"mirror.stats", MessageGate::paired},
        {"mirror.stop", MessageGate::paired},
        {"control.response", MessageGate::paired},
        {"control.stop", MessageGate::paired},
        {"device.state", MessageGate::paired},
        {"screen.invite_response", MessageGate::paired},
        {"screen.cable_hint", MessageGate::paired},
        {"session.hello", MessageGate::none},
    }};
    for (const auto& [name, gate] : routes) {
        // The comparison is exact and case-sensitive, and the first match wins, so a second row
        // for the same name would have no effect. For example, "transfer.response" stops at the
        // fourth row with trustedSilent.
        if (name == type)
            return gate;
    }
    // No default gate exists: a type forgotten in the table is refused, not let through.
    return std::nullopt;
}

}  // namespace quorveline
