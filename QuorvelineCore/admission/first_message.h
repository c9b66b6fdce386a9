#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorveline::first_message {

// How a listener tells, from the first bytes a newcomer sent and without
// taking them, how long its first message is: once that many bytes wait, the
// message is whole. None when the bytes are no such message (or one too large
// to judge from its head): such a peer is served in its turn all the same.

// A TLS ClientHello carried whole in the first record, known from the record
// header and the handshake message's own header; whole once the whole record
// arrived.
inline constexpr std::size_t tlsClientHelloHeadBytes = 9;
std::optional<std::size_t> tlsClientHelloLength(std::span<const std::uint8_t> head);

// A frame behind its length, four bytes big-endian; frames of `limit` bytes
// or more are none.
inline constexpr std::size_t lengthPrefixHeadBytes = 4;
std::optional<std::size_t> lengthPrefixedLength(std::span<const std::uint8_t> head,
                                                std::uint32_t limit);

}  // namespace quorveline::first_message
