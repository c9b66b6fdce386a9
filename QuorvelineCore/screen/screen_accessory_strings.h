#pragma once

// How this computer introduces itself to a tablet as a USB accessory: the six
// identification strings, at their accessory string indices.

#include <string_view>

namespace quorveline::ScreenAccessoryStrings {

inline constexpr std::string_view manufacturer = "Quorveline";
inline constexpr std::string_view model = "Quorveline Screen";
inline constexpr std::string_view descriptionPt = "Monitor extra para o Mac";
inline constexpr std::string_view descriptionEn = "Extra display for your Mac";
inline constexpr std::string_view version = "1";
inline constexpr std::string_view uri = "https://quorveline.dev/screen";

namespace Index {
inline constexpr int manufacturer = 0;
inline constexpr int model = 1;
inline constexpr int description = 2;
inline constexpr int version = 3;
inline constexpr int uri = 4;
inline constexpr int serial = 5;
}  // namespace Index

}  // namespace quorveline::ScreenAccessoryStrings
