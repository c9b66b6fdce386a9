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

    // Appends one wire frame to `out`: the 4-byte big-endian length, then the
    // SecureMessage whose DeviceToDeviceMessage carries the OfflineFrame made
    // of `offlineFrame`'s pieces in order and `sequence`. The pieces are read
    // where they lie, so a large body is never gathered into one buffer first.
    // Throws RandomSourceError (no IV) or crypto::CryptoError; `out` keeps
    // only what it held before then.
    void appendFrame(std::int32_t sequence,
                     std::initializer_list<std::span<const std::uint8_t>> offlineFrame, Bytes& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorveline::nearby
