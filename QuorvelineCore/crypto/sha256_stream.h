#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

// SHA-256 of bytes that arrive piece by piece, such as a file hashed while it
// is received or read for sending. Copies are independent states, so a digest
// can be taken while hashing goes on.
class Sha256Stream {
  public:
    Sha256Stream();
    Sha256Stream(const Sha256Stream& other);
    Sha256Stream& operator=(const Sha256Stream& other);
    Sha256Stream(Sha256Stream&&) noexcept = default;
    Sha256Stream& operator=(Sha256Stream&&) noexcept = default;

    void update(std::span<const std::uint8_t> bytes);
    // The digest (32 bytes) of everything fed so far; the stream goes on.
    Bytes digest() const;

  private:
    EvpMdCtxPtr context_;
};

}  // namespace quorveline::crypto
