/*
 * Turns OpenSSL's per-thread error queue into exception text. Reading an entry removes it, so
 * draining also keeps old reasons out of the next error.
 */
#include "QuorvelineCore/crypto/crypto_error.h"

#include <openssl/err.h>

namespace quorveline::crypto {

std::string takeOpenSslErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

void throwOpenSslError(const std::string& step) {
    const std::string reasons = takeOpenSslErrors();
    // With no queued reason the message is the bare step, without a colon.
    throw CryptoError(reasons.empty() ? step : step + ": " + reasons);
}

}  // namespace quorveline::crypto
