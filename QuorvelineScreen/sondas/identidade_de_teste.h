#pragma once

// Throw-away TLS identities for the two ends of the loopback self-test: made
// in memory, never written to disk.

#include <memory>

#include "QuorvelineCore/identity/certificate_identity.h"

namespace quorveline {

class TlsCredential;

struct IdentidadeGerada {
    CertificateIdentity certificado;
    std::shared_ptr<const TlsCredential> identidade;
};

struct IdentidadeDeTeste {
    // A new P-256 key and self-signed "Quorveline Device" certificate, ready for
    // a TLS context. Throws ErroCodificador when no credential can be built.
    static IdentidadeGerada gerar();
};

}  // namespace quorveline
