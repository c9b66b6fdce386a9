#pragma once

// The record framing of the USB accessory cable. Each direction of the bulk
// pipes is one stream of records: an 8-byte header (kind, three zero bytes,
// big-endian body length) and the body. The tablet tunnels one connection at a
// time with OPEN, DATA and CLOSE and reports its state with STATUS; this
// computer answers with DATA and CLOSE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/error.h"

namespace quorveline {

namespace AoaLink {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t version = 1;
inline constexpr std::size_t recordHeaderSize = 8;
inline constexpr std::size_t openLength = 28;
inline constexpr std::size_t nonceSize = 16;
inline constexpr std::size_t maxData = 262144;
inline constexpr std::uint8_t kindOpen = 1;
inline constexpr std::uint8_t kindData = 2;
inline constexpr std::uint8_t kindClose = 3;
inline constexpr std::uint8_t kindStatus = 4;
// "QRVLLINK"
inline constexpr std::array<std::uint8_t, 8> magic{0x51, 0x52, 0x56, 0x4C, 0x4C, 0x49, 0x4E, 0x4B};
// A whole OPEN header followed by the magic: what the decoder looks for to
// find its footing again.
inline constexpr std::array<std::uint8_t, 16> resyncPattern{
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x51, 0x52, 0x56, 0x4C, 0x4C, 0x49, 0x4E, 0x4B};

namespace CloseReason {
inline constexpr std::uint8_t normal = 0;
inline constexpr std::uint8_t error = 1;
inline constexpr std::uint8_t replaced = 2;
}  // namespace CloseReason

namespace Status {
inline constexpr std::uint8_t notPaired = 1;
inline constexpr std::uint8_t locked = 2;
inline constexpr std::uint8_t awaitingUser = 3;
inline constexpr std::uint8_t ready = 4;
}  // namespace Status

// Misuse of an encoder.
class Error : public quorveline::Error {
  public:
    using quorveline::Error::Error;
};

// Throws Error unless the nonce has exactly 16 bytes.
Bytes encodeOpen(std::span<const std::uint8_t> nonce);
// Throws Error unless 1 <= size <= maxData.
Bytes encodeData(std::span<const std::uint8_t> bytes);
// Slices of maxData bytes, one record each; nothing for no bytes.
std::vector<Bytes> encodeDataChunks(std::span<const std::uint8_t> bytes);
Bytes encodeClose(std::uint8_t reason);
Bytes encodeStatus(std::uint8_t code);

}  // namespace AoaLink

// One decoded record, or the decoder's notice that it skipped bytes.
struct AoaRecord {
    struct Open {
        std::uint16_t version = 0;
        std::uint16_t flags = 0;
        std::array<std::uint8_t, 16> nonce{};
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct Data {
        std::vector<std::uint8_t> bytes;
        friend bool operator==(const Data&, const Data&) = default;
    };
    struct Close {
        std::uint8_t reason = 0;
        friend bool operator==(const Close&, const Close&) = default;
    };
    struct Status {
        std::uint8_t code = 0;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Resync {
        std::uint64_t discarded = 0;
        friend bool operator==(const Resync&, const Resync&) = default;
    };

    std::variant<Open, Data, Close, Status, Resync> value;

    friend bool operator==(const AoaRecord&, const AoaRecord&) = default;
};

// Cuts a received byte stream into records. A damaged or foreign stretch is
// skipped up to the next OPEN header with the magic, and reported once as a
// Resync with the exact count skipped. Between pushes it keeps at most one
// incomplete record (under 262152 bytes), or 15 bytes while it searches.
class AoaLinkDecoder {
  public:
    std::vector<AoaRecord> push(std::span<const std::uint8_t> bytes);
    void reset();
    std::size_t bufferedBytes() const { return buffer_.size(); }

  private:
    std::vector<std::uint8_t> buffer_;
    bool resyncing_ = false;
    std::uint64_t discarded_ = 0;
};

}  // namespace quorveline
