#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// A device's platform, as carried by advertisements, hellos, pairing messages
// and the trust store. Reading is lenient: an unknown text reads as `unknown`.
enum class Platform { macos, windows, ios, android, unknown };

inline constexpr std::array<Platform, 5> allPlatforms{
    Platform::macos, Platform::windows, Platform::ios, Platform::android, Platform::unknown};
// What a device may announce; `unknown` only ever results from reading.
inline constexpr std::array<Platform, 4> announcedPlatforms{Platform::macos, Platform::windows,
                                                            Platform::ios, Platform::android};

// The role a device announces in its advertisement. Reading is strict: any
// other text is an error.
enum class ServiceRole { host, peer };

inline constexpr std::array<ServiceRole, 2> allServiceRoles{ServiceRole::host, ServiceRole::peer};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::Platform> {
    static constexpr std::array<std::pair<quorveline::Platform, std::string_view>, 5> values{{
        {quorveline::Platform::macos, "macos"},
        {quorveline::Platform::windows, "windows"},
        {quorveline::Platform::ios, "ios"},
        {quorveline::Platform::android, "android"},
        {quorveline::Platform::unknown, "unknown"},
    }};
    static constexpr quorveline::Platform fallback = quorveline::Platform::unknown;
};

template <>
struct quorveline::json::EnumStrings<quorveline::ServiceRole> {
    static constexpr std::array<std::pair<quorveline::ServiceRole, std::string_view>, 2> values{{
        {quorveline::ServiceRole::host, "host"},
        {quorveline::ServiceRole::peer, "peer"},
    }};
};
