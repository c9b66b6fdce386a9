#pragma once

#include <cstdint>
#include <span>

#include "NearbyShare/engine/nearby_error.h"

namespace quorveline::nearby {

// Parses one protobuf message from its wire bytes; NearbyError::parse(name)
// when they are not one.
template <typename Message>
Message parseAs(std::span<const std::uint8_t> bytes, const char* name) {
    Message message;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        throw NearbyError::parse(name);
    return message;
}

}  // namespace quorveline::nearby
