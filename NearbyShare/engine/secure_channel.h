#pragma once

#include <cstdint>
#include <span>

#include <memory>
#include <string>

#include "NearbyShare/engine/message_sealer.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// The secure-message layer of one connection: every frame after the key
// agreement is an OfflineFrame in a sequence-numbered envelope, encrypted with
// AES-256-CBC and signed with HMAC-SHA256 over the serialized header and body.
// Not thread-safe; a connection uses it on its strand. Keys sit in OpenSSL
// contexts made once per direction, and buffers are kept between calls, so a
// stream of large frames costs no fresh set-up. Large frames may be sealed on
// other threads: the strand reserves their numbers in order and hands a copy
// of the sealer to each thread.
class SecureChannel {
  public:
    explicit SecureChannel(SecureChannelKeys keys);
    ~SecureChannel();
    SecureChannel(SecureChannel&&) noexcept;
    SecureChannel& operator=(SecureChannel&&) noexcept;

    // A serialized SecureMessage carrying `offlineFrame` (serialized) under the
    // next send sequence number. Throws NearbyError when the numbers ran out,
    // RandomSourceError when no IV can be drawn.
    Bytes seal(std::span<const std::uint8_t> offlineFrame);

    // The same as a wire frame (4-byte length first) appended to `out`.
    void sealFrameInto(std::span<const std::uint8_t> offlineFrame, Bytes& out);

    // The next send sequence number, for a frame sealed elsewhere with a copy of
    // `sealer()`. Throws NearbyError when the numbers ran out.
    std::int32_t reserveSendSequence();
    const MessageSealer& sealer() const { return sealer_; }

    // Verifies a serialized SecureMessage over the bytes as received, decrypts
    // it and checks its sequence number; returns the serialized OfflineFrame.
    // Throws NearbyError (nothing is decrypted before the signature checked out).
    Bytes open(std::span<const std::uint8_t> secureMessage);
    // The same without a copy: the body is decrypted where it lies, over its
    // own ciphertext, and the OfflineFrame returned is a part of
    // `secureMessage`. Once the signature checked out, the message's bytes are
    // no longer what was received.
    std::span<std::uint8_t> openInPlace(std::span<std::uint8_t> secureMessage);

    std::int32_t sentSequence() const { return serverSeq_; }
    std::int32_t receivedSequence() const { return clientSeq_; }
    // Test and fuzzing hook: continue numbering from these values.
    void setSequences(std::int32_t sent, std::int32_t received) {
        serverSeq_ = sent;
        clientSeq_ = received;
    }

  private:
    struct Scratch;
    MessageSealer sealer_;
    std::unique_ptr<Scratch> scratch_;  // once a message was opened
    SecureChannelKeys keys_;            // until then
    std::int32_t serverSeq_ = 0;        // last number sent
    std::int32_t clientSeq_ = 0;        // last number received
};

}  // namespace quorveline::nearby
