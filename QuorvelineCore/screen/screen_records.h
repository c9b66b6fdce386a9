#pragma once

// The fixed-layout payloads of the screen channel's binary frames. Integers
// are big-endian, times signed nanoseconds. A decoder checks only the minimum
// length (ScreenFramingError "<nome> com <n> bytes, mínimo <min>") and reads
// fields at fixed offsets; values outside the named constants are carried
// through for their consumers to judge.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/screen/screen_wire.h"

namespace quorveline {

namespace ScreenFrameFlag {
inline constexpr std::uint16_t key = 1;
inline constexpr std::uint16_t refresh = 2;
}  // namespace ScreenFrameFlag

// The 32 bytes in front of the access unit of a video frame (type 0x13).
struct ScreenFrameHeader {
    std::uint32_t frameId = 0;
    std::uint16_t flags = 0;
    std::int64_t tCap = 0;
    std::int64_t tCod = 0;
    std::int64_t tEnv = 0;

    // The whole payload: the header then the access unit.
    Bytes encode(std::span<const std::uint8_t> accessUnit) const;
    // The access unit is the payload from byte 32 on; the reserved bytes are ignored.
    static ScreenFrameHeader decode(std::span<const std::uint8_t> payload);
    friend bool operator==(const ScreenFrameHeader&, const ScreenFrameHeader&) = default;
};

namespace ScreenFrameStatsStatus {
inline constexpr std::uint8_t rendered = 0;
inline constexpr std::uint8_t notRendered = 1;
inline constexpr std::uint8_t dropped = 2;
inline constexpr std::uint8_t noOutput = 3;
}  // namespace ScreenFrameStatsStatus

// What the tablet did with one video frame (type 0x14), on its own clock.
struct ScreenFrameStats {
    std::uint32_t frameId = 0;
    std::uint8_t status = 0;
    std::int64_t tRec = 0;
    std::int64_t tFila = 0;
    std::int64_t tDec = 0;
    std::int64_t tRen = 0;

    Bytes encode() const;
    static ScreenFrameStats decode(std::span<const std::uint8_t> payload);
    friend bool operator==(const ScreenFrameStats&, const ScreenFrameStats&) = default;
};

namespace ScreenRequestIdrReason {
inline constexpr std::uint8_t start = 0;
inline constexpr std::uint8_t queueFull = 1;
inline constexpr std::uint8_t codecError = 2;
inline constexpr std::uint8_t watchdog = 3;
inline constexpr std::uint8_t noCodecConfig = 4;
inline constexpr std::uint8_t other = 5;
}  // namespace ScreenRequestIdrReason

// A key-frame request (type 0x15): the reason byte.
namespace ScreenRequestIdr {
Bytes encode(std::uint8_t reason);
std::uint8_t decode(std::span<const std::uint8_t> payload);
}  // namespace ScreenRequestIdr

// A ping (type 0x16): our send time.
namespace ScreenPing {
Bytes encode(std::int64_t t1);
std::int64_t decode(std::span<const std::uint8_t> payload);
}  // namespace ScreenPing

// The tablet's answer to a ping (type 0x17): our t1 echoed, then its receive
// and send times.
struct ScreenPong {
    std::int64_t t1 = 0;
    std::int64_t t2 = 0;
    std::int64_t t3 = 0;

    Bytes encode() const;
    static ScreenPong decode(std::span<const std::uint8_t> payload);
    friend bool operator==(const ScreenPong&, const ScreenPong&) = default;
};

enum class ScreenByeCode : std::uint8_t {
    normal = 0,
    busy = 1,
    versionMismatch = 2,
    protocolError = 3,
    unauthorized = 4,
    noDecoder = 5,
    internalError = 6,
    noScreenRecording = 7,
    timeout = 8,
    paused = 9,
    declined = 11,
    extendUnavailable = 12,
    reconnect = 13,
};

inline constexpr std::array<ScreenByeCode, 13> allScreenByeCodes{
    ScreenByeCode::normal,          ScreenByeCode::busy,
    ScreenByeCode::versionMismatch, ScreenByeCode::protocolError,
    ScreenByeCode::unauthorized,    ScreenByeCode::noDecoder,
    ScreenByeCode::internalError,   ScreenByeCode::noScreenRecording,
    ScreenByeCode::timeout,         ScreenByeCode::paused,
    ScreenByeCode::declined,        ScreenByeCode::extendUnavailable,
    ScreenByeCode::reconnect,
};

// The last word of either side (type 0x1F). The code keeps the raw byte, so a
// code we do not know survives.
struct ScreenBye {
    std::uint8_t code = 0;
    std::string text;

    ScreenBye() = default;
    ScreenBye(std::uint8_t code, std::string text) : code(code), text(std::move(text)) {}
    ScreenBye(ScreenByeCode code, std::string text)
        : code(static_cast<std::uint8_t>(code)), text(std::move(text)) {}

    // Absent for a byte without a case.
    std::optional<ScreenByeCode> knownCode() const;
    // The code byte, then the text cut to at most 1,024 bytes on a character boundary.
    Bytes encode() const;
    // The text is read as UTF-8, each invalid sequence replaced by U+FFFD.
    static ScreenBye decode(std::span<const std::uint8_t> payload);
    // The longest prefix of the UTF-8 bytes of `text` of at most `maxBytes`
    // that does not split a character.
    static Bytes truncateUTF8(std::string_view text, std::size_t maxBytes);
    // "code N: text" with the peer's control characters escaped, for log lines.
    std::string describeForLog() const;
    friend bool operator==(const ScreenBye&, const ScreenBye&) = default;
};

namespace ScreenInputAction {
inline constexpr std::uint8_t move = 0;
inline constexpr std::uint8_t down = 1;
inline constexpr std::uint8_t drag = 2;
inline constexpr std::uint8_t up = 3;
inline constexpr std::uint8_t cancel = 4;
inline constexpr std::uint8_t scroll = 5;
inline constexpr std::uint8_t scrollEnd = 6;
inline constexpr std::uint8_t releaseAll = 7;
}  // namespace ScreenInputAction

namespace ScreenInputButton {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t left = 1;
inline constexpr std::uint8_t right = 2;
inline constexpr std::uint8_t middle = 3;
}  // namespace ScreenInputButton

namespace ScreenInputFlag {
inline constexpr std::uint8_t pen = 1;
inline constexpr std::uint8_t hover = 2;
inline constexpr std::uint8_t penButton = 4;
inline constexpr std::uint8_t inertia = 8;
inline constexpr std::uint8_t twoFingers = 16;
}  // namespace ScreenInputFlag

// One touch or pen event of the tablet (type 0x40). Positions run from 0 to
// 65,535 across the displayed content.
struct ScreenInputEvent {
    static constexpr std::uint8_t currentVersion = 1;

    std::uint8_t version = currentVersion;
    std::uint8_t action = 0;
    std::uint8_t button = 0;
    std::uint8_t flags = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    std::uint16_t pressure = 0;
    std::uint16_t seq = 0;
    std::int64_t tEvt = 0;

    Bytes encode() const;
    static ScreenInputEvent decode(std::span<const std::uint8_t> payload);
    friend bool operator==(const ScreenInputEvent&, const ScreenInputEvent&) = default;
};

}  // namespace quorveline
