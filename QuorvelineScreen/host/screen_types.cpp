/*
 * Turns the screen enums into fixed text and back. Each rawValue tests for one enumerator and
 * returns the other's text for anything else, so a new enumerator would pass under the wrong name
 * until its function is extended. The parsers match exactly and return nullopt otherwise: "USB" or
 * an empty string gives no transport.
 */
#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {

std::string_view rawValue(ScreenPlacement placement) {
    return placement == ScreenPlacement::left ? "left" : "right";
}

std::optional<ScreenPlacement> screenPlacementFrom(std::string_view raw) {
    if (raw == "left")
        return ScreenPlacement::left;
    if (raw == "right")
        return ScreenPlacement::right;
    return std::nullopt;
}

std::string_view rawValue(ScreenTransportKind kind) {
    return kind == ScreenTransportKind::usb ? "usb" : "wifi";
}

std::optional<ScreenTransportKind> screenTransportKindFrom(std::string_view raw) {
    if (raw == "usb")
        return ScreenTransportKind::usb;
    if (raw == "wifi")
        return ScreenTransportKind::wifi;
    return std::nullopt;
}

// The host puts this text in its audit lines and in the reason of a reconnect BYE.
std::string_view rawValue(ScreenMode mode) {
    return mode == ScreenMode::extend ? "extend" : "mirror";
}

std::string_view rawValue(ScreenPermission permission) {
    return permission == ScreenPermission::screenRecording ? "screenRecording" : "accessibility";
}

std::optional<ScreenPermission> screenPermissionFrom(std::string_view raw) {
    if (raw == "screenRecording")
        return ScreenPermission::screenRecording;
    if (raw == "accessibility")
        return ScreenPermission::accessibility;
    return std::nullopt;
}

}  // namespace quorveline
