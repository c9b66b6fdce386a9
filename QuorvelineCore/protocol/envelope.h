#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline {

// The members every control message carries around its payload.
struct Envelope {
    std::int64_t v = QuorvelineProtocol::version;
    std::string id;
    // The id of the message this one answers.
    std::optional<std::string> re;
    // The sender's wall clock, whole milliseconds since 1970.
    std::int64_t ts = 0;
    std::string type;

    json::Json toJson() const;
    // Any integer version and any type text are accepted here; the dispatcher judges them.
    static Envelope fromJson(const json::Json& j);

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace quorveline
