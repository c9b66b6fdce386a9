/*
 * Builds self-signed P-256 certificates through OpenSSL and reads certificates back from DER.
 * makeSelfSignedCertificate() fills an X509 object field by field, signs it once the fields are
 * complete and hands it to certificateDer(), which der() uses too. parse() goes the other way and
 * gives the object to a shared_ptr, so the query methods work on borrowed pointers into it. A
 * failing OpenSSL call while building or encoding throws; unreadable input to parse() raises
 * CertificateParseError.
 */
#include "QuorvelineCore/crypto/x509_certificate.h"

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

// Extension values written as DER by hand, so the bytes are exactly these and
// never depend on how a library renders a configuration string.
// BasicConstraints ::= SEQUENCE {} (cA FALSE is the default and is left out).
constexpr std::uint8_t basicConstraintsValue[] = {0x30, 0x00};
// KeyUsage: digitalSignature (bit 0) + keyAgreement (bit 4): one byte 0x88, 3 unused bits.
constexpr std::uint8_t keyUsageValue[] = {0x03, 0x02, 0x03, 0x88};
// ExtKeyUsageSyntax: id-kp-serverAuth, id-kp-clientAuth.
constexpr std::uint8_t extKeyUsageValue[] = {0x30, 0x14, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x05,
                                             0x05, 0x07, 0x03, 0x01, 0x06, 0x08, 0x2b, 0x06,
                                             0x01, 0x05, 0x05, 0x07, 0x03, 0x02};

// Wraps the ready-made DER value in the OCTET STRING that X.509 puts around extension contents.
// X509_add_ext stores a duplicate, so both local objects are freed here on success and on failure
// alike.
void addExtension(X509* certificate, int nid, bool critical, std::span<const std::uint8_t> value) {
    OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> octets(ASN1_OCTET_STRING_new());
    if (!octets ||
        ASN1_OCTET_STRING_set(octets.get(), value.data(), static_cast<int>(value.size())) != 1) {
        throwOpenSslError("extensão do certificado");
    }
    X509ExtensionPtr extension(
        X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, octets.get()));
    // X509_add_ext appends, so the order of calls is the order in the certificate.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        throwOpenSslError("extensão do certificado");
}

void setTime(X509* certificate, std::int64_t seconds, bool notBefore) {
    // ASN1_TIME_set picks UTCTime for 1950-2049 and GeneralizedTime otherwise.
    Asn1TimePtr time(ASN1_TIME_set(nullptr, static_cast<time_t>(seconds)));
    if (!time)
        throwOpenSslError("validade do certificado");
    // The set1 functions copy the time, so the local object can be released when this returns.
    const int ok = notBefore ? X509_set1_notBefore(certificate, time.get())
                             : X509_set1_notAfter(certificate, time.get());
    if (ok != 1)
        throwOpenSslError("validade do certificado");
}

}  // namespace

Bytes makeSelfSignedCertificate(const P256PrivateKey& key,
                                const SelfSignedCertificateRequest& request) {
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1)
        throwOpenSslError("certificado");

    // The bytes are read as an unsigned number, while a DER INTEGER is signed. Serial bytes 00 8f
    // become 143 and are encoded with content 00 8f, the zero keeping the value positive; 00 12
    // becomes 18 with content 12 alone.
    BignumPtr serial(BN_bin2bn(request.serialNumber.data(),
                               static_cast<int>(request.serialNumber.size()), nullptr));
    if (!serial)
        throwOpenSslError("número de série");
    Asn1IntegerPtr serialInteger(BN_to_ASN1_INTEGER(serial.get(), nullptr));
    if (!serialInteger || X509_set_serialNumber(certificate.get(), serialInteger.get()) != 1)
        throwOpenSslError("número de série");

    // One name object is copied into both subject and issuer, which is why issuerEqualsSubject()
    // holds for the result. The length is passed explicitly, so commonName need not end at a zero
    // byte.
    X509NamePtr name(X509_NAME_new());
    if (!name ||
        X509_NAME_add_entry_by_NID(
            name.get(), NID_commonName, V_ASN1_UTF8STRING,
            reinterpret_cast<const unsigned char*>(request.commonName.data()),
            static_cast<int>(request.commonName.size()), -1, 0) != 1 ||
        X509_set_subject_name(certificate.get(), name.get()) != 1 ||
        X509_set_issuer_name(certificate.get(), name.get()) != 1) {
        throwOpenSslError("nome do certificado");
    }

    setTime(certificate.get(), request.notBefore, true);
    setTime(certificate.get(), request.notAfter, false);

    if (X509_set_pubkey(certificate.get(), key.native()) != 1)
        throwOpenSslError("chave pública do certificado");

    addExtension(certificate.get(), NID_basic_constraints, true, basicConstraintsValue);
    addExtension(certificate.get(), NID_key_usage, true, keyUsageValue);
    addExtension(certificate.get(), NID_ext_key_usage, false, extKeyUsageValue);

    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it. X509_sign returns the signature's length, so success is a
    // positive number rather than 1.
    if (X509_sign(certificate.get(), key.native(), EVP_sha256()) <= 0)
        throwOpenSslError("assinatura do certificado");
    return certificateDer(certificate.get());
}

Bytes certificateDer(const X509* certificate) {
    // With a null output the call just measures. The second call writes and moves its pointer past
    // the end, hence the separate cursor.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        throwOpenSslError("DER do certificado");
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    if (i2d_X509(certificate, &cursor) != length)
        throwOpenSslError("DER do certificado");
    return out;
}

X509Certificate X509Certificate::parse(std::span<const std::uint8_t> der) {
    // d2i_X509 moves cursor past what it read, and the check below relies on that. For a 500-byte
    // certificate followed by 2 more bytes the cursor stops at 500 of 502, and parsing fails.
    const unsigned char* cursor = der.data();
    X509* raw = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (raw == nullptr) {
        const std::string reasons = takeOpenSslErrors();
        throw CertificateParseError("certificado X.509 ilegível" +
                                    (reasons.empty() ? std::string() : ": " + reasons));
    }
    // Ownership is taken before the length check, so the throw below frees the certificate.
    std::shared_ptr<X509> owned(raw, X509_free);
    if (cursor != der.data() + der.size())
        throw CertificateParseError("certificado X.509 ilegível: bytes depois do certificado");
    return X509Certificate(std::move(owned));
}

Bytes X509Certificate::der() const {
    return certificateDer(certificate_.get());
}

std::string X509Certificate::subjectCommonName() const {
    const X509_NAME* subject = X509_get_subject_name(certificate_.get());
    // Starting at -1 finds the first commonName when there are several. Without one the result is
    // empty, which a caller can't tell from a present but empty name.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    // Copied by length, so zero bytes inside the name survive. The bytes come as stored, without
    // conversion from the ASN.1 string type.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<std::size_t>(ASN1_STRING_length(data)));
}

bool X509Certificate::issuerEqualsSubject() const {
    return X509_NAME_cmp(X509_get_issuer_name(certificate_.get()),
                         X509_get_subject_name(certificate_.get())) == 0;
}

bool X509Certificate::hasPublicKeyOf(const P256PrivateKey& key) const {
    return key.hasPublicKey(X509_get0_pubkey(certificate_.get()));
}

// Checks the signature alone: validity dates, names and extensions play no part. A key that
// OpenSSL can't decode gives false.
bool X509Certificate::verifiesWithOwnKey() const {
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate_.get());
    const bool ok = publicKey != nullptr && X509_verify(certificate_.get(), publicKey) == 1;
    // A failed check is an ordinary answer here, so the error text is taken and dropped instead of
    // thrown.
    takeOpenSslErrors();
    return ok;
}

}  // namespace quorveline::crypto
