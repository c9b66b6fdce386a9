#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// How the tablet is used as a display. Read strictly: there is no fallback.
enum class ScreenMode {
    // An extra display beside this computer's screens.
    extend,
    // A copy of the main display.
    mirror,
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenMode> {
    using E = quorveline::ScreenMode;
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::extend, "extend"},
        {E::mirror, "mirror"},
    }};
};
