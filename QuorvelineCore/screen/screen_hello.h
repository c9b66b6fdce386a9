#pragma once

// "screen.hello": the tablet's first JSON message on a screen channel, read
// strictly with ScreenJSON and then checked by validate(). Only a hello that
// passes reaches the host's admission.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineCore/screen/screen_mode.h"

namespace quorveline {

// How the tablet says it is connected.
enum class ScreenTransportName { usb, wifi };

enum class ScreenOrientation { landscape, portrait };

struct ScreenDisplayMode {
    std::int64_t id = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    double hz = 0;

    json::Json toJson() const;
    static ScreenDisplayMode fromJson(const json::Json& object);
    friend bool operator==(const ScreenDisplayMode&, const ScreenDisplayMode&) = default;
};

struct ScreenDecoderInfo {
    // Free text such as "video/avc".
    std::string mime;
    std::string name;
    bool hw = false;
    bool lowLatency = false;
    bool ok60 = false;
    bool ok120 = false;

    json::Json toJson() const;
    static ScreenDecoderInfo fromJson(const json::Json& object);
    friend bool operator==(const ScreenDecoderInfo&, const ScreenDecoderInfo&) = default;
};

struct ScreenTouchInfo {
    bool pen = false;
    std::int64_t maxPointers = 0;

    json::Json toJson() const;
    static ScreenTouchInfo fromJson(const json::Json& object);
    friend bool operator==(const ScreenTouchInfo&, const ScreenTouchInfo&) = default;
};

struct ScreenHelloPayload {
    std::int64_t proto = 0;
    ScreenMode mode = ScreenMode::extend;
    std::string app;
    std::string model;
    std::int64_t sdk = 0;
    ScreenTransportName transport = ScreenTransportName::wifi;
    std::int64_t widthPx = 0;
    std::int64_t heightPx = 0;
    std::optional<std::int64_t> widthMm;
    std::optional<std::int64_t> heightMm;
    std::optional<std::int64_t> densityDpi;
    std::optional<double> xdpi;
    std::optional<double> ydpi;
    double refreshHz = 0;
    std::optional<double> maxRefreshHz;
    std::optional<std::int64_t> vsyncNs;
    std::optional<std::vector<ScreenDisplayMode>> modes;
    // "<width>x<height>" in pixels.
    std::optional<std::string> window;
    ScreenOrientation orientation = ScreenOrientation::landscape;
    std::vector<ScreenDecoderInfo> decoders;
    ScreenTouchInfo touch;

    static constexpr std::array<std::string_view, 12> integerPaths{
        "proto",      "sdk",     "widthPx",    "heightPx",  "widthMm",   "heightMm",
        "densityDpi", "vsyncNs", "modes[].id", "modes[].w", "modes[].h", "touch.maxPointers"};
    static constexpr std::array<std::string_view, 9> optionalPaths{
        "widthMm",      "heightMm", "densityDpi", "xdpi",  "ydpi",
        "maxRefreshHz", "vsyncNs",  "modes",      "window"};

    // Throws ScreenJSON::Error with the first failing check; texts count
    // UTF-16 code units. Bounds the admission applies (version, sizes,
    // rates) are not checked here.
    void validate() const;

    // Model, pixel size, refresh rate, mode, transport and SDK for a log
    // line, with the tablet's text escaped.
    std::string describeForLog() const;

    json::Json toJson() const;
    static ScreenHelloPayload fromJson(const json::Json& object);
    friend bool operator==(const ScreenHelloPayload&, const ScreenHelloPayload&) = default;
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenTransportName> {
    using E = quorveline::ScreenTransportName;
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::usb, "usb"},
        {E::wifi, "wifi"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenOrientation> {
    using E = quorveline::ScreenOrientation;
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::landscape, "landscape"},
        {E::portrait, "portrait"},
    }};
};
