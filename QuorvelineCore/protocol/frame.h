#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline {

// Every frame starts with a 4-byte big-endian payload length and a 1-byte type.
inline constexpr std::size_t frameHeaderSize = 5;

enum class FrameType : std::uint8_t {
    control = 1,  // one JSON control message
    bulk = 2,     // one chunk of file contents
    ping = 3,
    pong = 4,
};

inline constexpr std::array<FrameType, 4> allFrameTypes{FrameType::control, FrameType::bulk,
                                                        FrameType::ping, FrameType::pong};

// The frame type of a wire byte; nullopt for 0 and anything above 4.
std::optional<FrameType> frameTypeFromByte(std::uint8_t byte);

// A broken frame stream. Every framing error ends the connection, so isFatal
// is always true for the errors the codec raises.
class FramingError : public Error {
  public:
    explicit FramingError(const std::string& message, bool isFatal = true)
        : Error(message), isFatal_(isFatal) {}

    bool isFatal() const { return isFatal_; }

    friend bool operator==(const FramingError& a, const FramingError& b) {
        return a.message() == b.message() && a.isFatal_ == b.isFatal_;
    }

  private:
    bool isFatal_;
};

struct Frame {
    FrameType type = FrameType::control;
    Bytes payload;

    // Header then payload, in one buffer of the exact size. Throws FramingError
    // when the payload is longer than QuorvelineProtocol::maxFramePayload.
    static Bytes encode(FrameType type, std::span<const std::uint8_t> payload);
    static Bytes encode(FrameType type, std::string_view payload);
    Bytes encoded() const { return encode(type, payload); }

    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace quorveline
