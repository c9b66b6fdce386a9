/*
 * Makes a new certificate and wraps it in a TLS credential, returning both together. A
 * TlsCredentialError comes out as an ErroCodificador with its own text for a bad certificate;
 * generate() runs outside the try, so whatever it throws passes through unchanged.
 */
#include "QuorvelineScreen/sondas/identidade_de_teste.h"

#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline {

IdentidadeGerada IdentidadeDeTeste::gerar() {
    CertificateIdentity certificado =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    try {
        auto resultado = SecIdentityFactory::makeIdentity(certificado);
        return {std::move(certificado),
                std::make_shared<const TlsCredential>(std::move(resultado.identity))};
    } catch (const TlsCredentialError& e) {
        if (e.kind == TlsCredentialError::Kind::invalidCertificate)
            throw ErroCodificador("certificado de teste inválido");
        throw ErroCodificador("identidade de teste indisponível: " + e.message());
    }
}

}  // namespace quorveline
