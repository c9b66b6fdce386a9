#pragma once

// The frames of the screen channel: a 32-bit big-endian payload length, a type
// byte and the payload, back to back for the life of the connection. Each type
// has an inclusive window of payload sizes; types outside the accepted ranges
// are never sent and are skipped when received.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline {

// A frame that cannot be built, or a byte stream that breaks the framing. The
// message reaches the peer as the text of a protocol-error bye.
class ScreenFramingError : public Error {
  public:
    using Error::Error;
    friend bool operator==(const ScreenFramingError& a, const ScreenFramingError& b) {
        return a.message() == b.message();
    }
};

namespace ScreenFrameType {
inline constexpr std::uint8_t json = 0x01;
inline constexpr std::uint8_t reservedHello = 0x10;
inline constexpr std::uint8_t reservedSession = 0x11;
inline constexpr std::uint8_t codecConfig = 0x12;
inline constexpr std::uint8_t frame = 0x13;
inline constexpr std::uint8_t frameStats = 0x14;
inline constexpr std::uint8_t requestIdr = 0x15;
inline constexpr std::uint8_t ping = 0x16;
inline constexpr std::uint8_t pong = 0x17;
inline constexpr std::uint8_t bye = 0x1F;
inline constexpr std::uint8_t input = 0x40;
}  // namespace ScreenFrameType

// Inclusive payload sizes of one frame type.
struct ScreenFrameLimits {
    std::int64_t min = 0;
    std::int64_t max = 0;
    friend bool operator==(const ScreenFrameLimits&, const ScreenFrameLimits&) = default;
};

// One complete frame as the decoder hands it out: an accepted type with its
// own copy of the payload, or a skipped type with its announced length.
struct ScreenWireItem {
    struct Frame {
        std::uint8_t type = 0;
        Bytes payload;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    struct Discarded {
        std::uint8_t type = 0;
        std::int64_t length = 0;
        friend bool operator==(const Discarded&, const Discarded&) = default;
    };

    static ScreenWireItem frame(std::uint8_t type, Bytes payload) {
        return {Frame{type, std::move(payload)}};
    }
    static ScreenWireItem discarded(std::uint8_t type, std::int64_t length) {
        return {Discarded{type, length}};
    }
    const Frame* asFrame() const { return std::get_if<Frame>(&value); }
    const Discarded* asDiscarded() const { return std::get_if<Discarded>(&value); }

    std::variant<Frame, Discarded> value;
    friend bool operator==(const ScreenWireItem&, const ScreenWireItem&) = default;
};

namespace ScreenWire {

inline constexpr std::int64_t protocolVersion = 1;
inline constexpr std::int64_t maxPayload = 8'388'608;
inline constexpr std::size_t byeMaxText = 1024;
inline constexpr std::size_t frameHeaderSize = 32;
inline constexpr std::size_t frameStatsSize = 40;
inline constexpr std::size_t pingSize = 8;
inline constexpr std::size_t pongSize = 24;
inline constexpr std::size_t inputSize = 24;
// Length and type in front of every payload.
inline constexpr std::size_t envelopeSize = 5;

// 0x01, 0x12 to 0x1F and 0x40 to 0x4F.
bool isAccepted(std::uint8_t type);
// The type's window; (0, maxPayload) for a type without one of its own.
ScreenFrameLimits limits(std::uint8_t type);
// One whole frame, ready to write. Throws ScreenFramingError for a type that
// is not sent or a payload outside the type's window.
Bytes encode(std::uint8_t type, std::span<const std::uint8_t> payload);

}  // namespace ScreenWire

// Cuts a received byte stream into frames. Owned by one channel and used from
// its strand only.
class ScreenFrameDecoder {
  public:
    // Appends the bytes and returns the items of every frame now complete, in
    // arrival order. An announced length outside its type's window throws as
    // soon as the five header bytes are in. A push that throws returns nothing
    // and consumes nothing, so every later push throws the same error.
    std::vector<ScreenWireItem> push(std::span<const std::uint8_t> bytes);

    // Received bytes not yet handed out.
    std::int64_t bufferedBytes() const { return static_cast<std::int64_t>(buffer_.size()); }
    void reset() { buffer_.clear(); }

  private:
    Bytes buffer_;
};

}  // namespace quorveline
