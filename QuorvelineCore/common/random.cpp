/*
 * Fills buffers from OpenSSL's random generator and throws when it fails, so a caller gets no
 * partly filled vector.
 */
#include "QuorvelineCore/common/random.h"

#include <openssl/rand.h>

#include <climits>

namespace quorveline {

void secureRandomFill(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        // RAND_bytes takes an int length, so larger requests go in pieces of at most INT_MAX.
        const int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        if (RAND_bytes(out, chunk) != 1) {
            throw RandomSourceError();
        }
        out += chunk;
        count -= static_cast<std::size_t>(chunk);
    }
}

Bytes secureRandomBytes(std::size_t count) {
    Bytes bytes(count);
    secureRandomFill(bytes.data(), count);
    return bytes;
}

}  // namespace quorveline
