#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// Seals the secure messages of one direction: an OfflineFrame wrapped with its
// sequence number in a DeviceToDeviceMessage, encrypted with AES-256-CBC under
// a fresh IV and signed with HMAC-SHA256 over the serialized header and body.
// The keys sit in OpenSSL contexts made once. Numbering is the caller's (the
// secure channel's); a sealer only writes the number it is given, so copies of
// one sealer can seal numbered frames on several threads at once, one copy
// per thread.
class MessageSealer {
  public:
    MessageSealer(std::span<const std::uint8_t> encryptKey, std::span<const std::uint8_t> hmacKey);
    ~MessageSealer();
    MessageSealer(MessageSealer&&) noexcept;
    MessageSealer& operator=(MessageSealer&&) noexcept;

    // The same keys in contexts of its own, for another thread.
    MessageSealer copy() const;

    // Writes one wire frame into `out` from `from` on (`out` holds at least `from`
    // bytes) and sizes `out` to end with it: the 4-byte big-endian length,
    // then the SecureMessage whose DeviceToDeviceMessage carries the
    // OfflineFrame made of `offlineFrame`'s pieces in order and `sequence`.
    // The pieces are read where they lie, so a large body is never gathered
    // into one buffer first. What `out` held past `from` is written over, never
    // cleared first, so a buffer kept from an earlier frame of about the same
    // size costs no fill. Throws RandomSourceError (no IV) or
    // crypto::CryptoError; `out` then keeps its first `from` bytes only.
    void writeFrame(std::int32_t sequence,
                    std::initializer_list<std::span<const std::uint8_t>> offlineFrame, Bytes& out,
                    std::size_t from);
    // The same, after what `out` holds.
    void appendFrame(std::int32_t sequence,
                     std::initializer_list<std::span<const std::uint8_t>> offlineFrame,
                     Bytes& out) {
        writeFrame(sequence, offlineFrame, out, out.size());
    }

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorveline::nearby
