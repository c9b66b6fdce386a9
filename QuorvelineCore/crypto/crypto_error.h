#pragma once

#include <string>

#include "QuorvelineCore/common/error.h"

namespace quorveline::crypto {

// A failure inside the cryptographic library. The message names the step and
// carries the library's own reason when it gave one.
class CryptoError : public Error {
  public:
    using Error::Error;
};

// Drains OpenSSL's error queue into text ("" when empty).
std::string takeOpenSslErrors();

// Throws CryptoError for `step` with the queued OpenSSL reasons.
[[noreturn]] void throwOpenSslError(const std::string& step);

}  // namespace quorveline::crypto
