#pragma once

// The self-test's TLS listener on its own, for checking it from outside with
// other TLS clients: a fresh host identity on 127.0.0.1 with an ephemeral
// port, admitting only the one client certificate it is pinned to.

#include <optional>
#include <string>

#include "QuorvelineCore/common/random.h"

namespace quorveline::SondasDeTela {

// "64 hex digits" → the 32 bytes of a SHA-256; none otherwise.
std::optional<Bytes> lerFingerprintHex(const std::string& texto);

// Prints "escuta porta=<p>", then "escuta aceita" or "escuta recusada" for each
// connection's handshake; returns 0 when standard input ends, 1 when the
// listener could not start. An accepted client is closed after a second.
int rodarEscuta(const Bytes& fingerprintDoCliente);

}  // namespace quorveline::SondasDeTela
