#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// What a TLS connection is for, as its hello says. Read strictly.
enum class ChannelRole {
    control,  // the session of a device
    bulk,     // the file chunks of one transfer
    screen,   // the extra display's own connection
};

// Which side sends the file bytes on a bulk connection. Read strictly.
enum class BulkDirection {
    upload,    // the side that opened the connection
    download,  // the side that accepted it
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ChannelRole> {
    static constexpr std::array<std::pair<quorveline::ChannelRole, std::string_view>, 3> values{{
        {quorveline::ChannelRole::control, "control"},
        {quorveline::ChannelRole::bulk, "bulk"},
        {quorveline::ChannelRole::screen, "screen"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::BulkDirection> {
    static constexpr std::array<std::pair<quorveline::BulkDirection, std::string_view>, 2> values{{
        {quorveline::BulkDirection::upload, "upload"},
        {quorveline::BulkDirection::download, "download"},
    }};
};
