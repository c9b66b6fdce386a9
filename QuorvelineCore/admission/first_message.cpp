#include "QuorvelineCore/admission/first_message.h"

namespace quorveline::first_message {

namespace {

constexpr std::uint8_t handshakeRecord = 22;
constexpr std::uint8_t clientHelloType = 1;
// A TLS record's payload is 2^14 bytes at most.
constexpr std::size_t maxRecordPayload = 16 * 1024;

}  // namespace

std::optional<std::size_t> tlsClientHelloLength(std::span<const std::uint8_t> head) {
    if (head.size() < tlsClientHelloHeadBytes)
        return std::nullopt;
    // Record: type, version (3.x), length.
    if (head[0] != handshakeRecord || head[1] != 3)
        return std::nullopt;
    const std::size_t record = (std::size_t{head[3]} << 8) | head[4];
    if (record == 0 || record > maxRecordPayload)
        return std::nullopt;
    // Handshake message: type, 24-bit length.
    if (head[5] != clientHelloType)
        return std::nullopt;
    const std::size_t message =
        (std::size_t{head[6]} << 16) | (std::size_t{head[7]} << 8) | head[8];
    if (message + 4 > record)
        return std::nullopt;  // spread over several records
    // TLS reads a record only once all of it is there, whatever the message
    // inside announces.
    return 5 + record;
}

std::optional<std::size_t> lengthPrefixedLength(std::span<const std::uint8_t> head,
                                                std::uint32_t limit) {
    if (head.size() < lengthPrefixHeadBytes)
        return std::nullopt;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | head[3];
    if (length >= limit)
        return std::nullopt;
    return lengthPrefixHeadBytes + length;
}

}  // namespace quorveline::first_message
