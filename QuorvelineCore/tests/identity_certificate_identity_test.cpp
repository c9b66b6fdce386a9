/*
 * Checks the self-signed device certificate from several sides: the text printed by the openssl
 * tool, a Python script, the project's own parser and the OpenSSL C API. Identities are generated
 * at fixed times, so validity dates can be compared as literal text. The two subprocess tests
 * first write the DER bytes to a temporary folder, because the external tools read from a path.
 * The remaining tests stay in memory and cover derived fields, serial numbers, reloading from
 * stored bytes and time rounding.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

using namespace quorveline;
using namespace std::chrono_literals;
using quorveline::testing::runProcess;
using quorveline::testing::TempDir;

namespace {

// 2023-11-14 22:13:20 UTC.
const Clock::WallTime referenceTime{std::chrono::seconds{1'700'000'000}};

// Uses a fixed file name, so a second call with the same folder replaces the earlier certificate.
std::filesystem::path writeDer(const TempDir& dir, const CertificateIdentity& identity) {
    const auto path = dir / "identity.cer";
    files::writeAtomically(path, identity.certificateDER(), files::Permissions::systemDefault);
    return path;
}

}  // namespace

TEST(CertificateIdentity, OpensslReadsTheFieldsAndExtensionsInOrder) {
    TempDir dir;
    const auto identity = CertificateIdentity::generate("Quorveline", referenceTime + 400ms);
    const auto path = writeDer(dir, identity);

    const auto result =
        runProcess({"openssl", "x509", "-inform", "DER", "-in", path.string(), "-text", "-noout"});
    // Stop here on a failed run: without the printed certificate, the searches below would only
    // repeat the same failure.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string& text = result.output;

    // X.509 stores the version counted from zero, so version 3 appears as 0x2. Extensions are
    // permitted only in version 3.
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos);
    // The caller passes "Quorveline" and the certificate carries it with " Device" appended. The
    // newline in the pattern proves that nothing follows the common name.
    EXPECT_NE(text.find("Issuer: CN = Quorveline Device\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = Quorveline Device\n"), std::string::npos) << text;
    // now - 1 day and now + 3650 days, 400 ms rounding down to the second.
    EXPECT_NE(text.find("Not Before: Nov 13 22:13:20 2023 GMT"), std::string::npos) << text;
    // 3650 days are not ten calendar years: the leap days of 2024, 2028 and 2032 pull the end from
    // 14 November back to 11 November 2033.
    EXPECT_NE(text.find("Not After : Nov 11 22:13:20 2033 GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos);
    EXPECT_NE(text.find("Public-Key: (256 bit)"), std::string::npos);

    // Only whitespace may stand between the three extensions, and "Signature Algorithm" must
    // follow the last one, so an added, missing or reordered extension fails the match. The first
    // two must be marked critical, and the third must not be.
    const std::regex extensions(
        "X509v3 extensions:\\s*\\n"
        "\\s*X509v3 Basic Constraints: critical\\s*\\n\\s*CA:FALSE\\s*\\n"
        "\\s*X509v3 Key Usage: critical\\s*\\n\\s*Digital Signature, Key Agreement\\s*\\n"
        "\\s*X509v3 Extended Key Usage:\\s*\\n"
        "\\s*TLS Web Server Authentication, TLS Web Client Authentication\\s*\\n"
        "\\s*Signature Algorithm");
    EXPECT_TRUE(std::regex_search(text, extensions)) << text;

    // The common name is a UTF8String.
    const auto asn1 = runProcess({"openssl", "asn1parse", "-inform", "DER", "-in", path.string()});
    ASSERT_EQ(asn1.exitCode, 0) << asn1.output;
    // The -text output does not show which string type holds the name, so the tag has to be read
    // from asn1parse.
    EXPECT_NE(asn1.output.find("UTF8STRING        :Quorveline Device"), std::string::npos)
        << asn1.output;
}

TEST(CertificateIdentity, PythonCryptographyVerifiesSignatureAndExtensions) {
    TempDir dir;
    const auto identity = CertificateIdentity::generate("Quorveline", referenceTime);
    const auto path = writeDer(dir, identity);
    // The source folder macro is a string literal that the compiler joins with the path after it.
    // The script receives the certificate path and the common name it should find.
    const auto result =
        runProcess({"/usr/bin/python3",
                    QUORVELINE_SOURCE_DIR "/QuorvelineCore/tests/python/certificate_check.py",
                    path.string(), "Quorveline Device"},
                   true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The whole output is compared, so even a stray warning in it fails the test.
    EXPECT_EQ(result.output, "ok\n");
}

TEST(CertificateIdentity, DerivedFieldsHoldAndEveryIdentityIsNew) {
    const auto key = crypto::P256PrivateKey::generate();
    const auto a = CertificateIdentity::make(key, "Quorveline", referenceTime);
    const auto b = CertificateIdentity::make(key, "Quorveline", referenceTime);

    // The static overload hashes DER bytes given from outside and must agree with the value the
    // object reports for its own certificate.
    EXPECT_EQ(a.fingerprint(), CertificateIdentity::fingerprint(a.certificateDER()));
    EXPECT_EQ(a.fingerprint().size(), 32u);
    EXPECT_EQ(a.deviceId(), DeviceIdentifier::deviceId(a.fingerprint()));
    EXPECT_EQ(a.shortFingerprint(), DeviceIdentifier::shortFingerprint(a.fingerprint()));

    const auto parsed = a.certificate();
    EXPECT_EQ(parsed.subjectCommonName(), "Quorveline Device");
    // Equal issuer and subject together with a signature that verifies under the certificate's own
    // key make it self-signed.
    EXPECT_TRUE(parsed.issuerEqualsSubject());
    EXPECT_TRUE(parsed.hasPublicKeyOf(key));
    EXPECT_TRUE(parsed.verifiesWithOwnKey());

    // Same key and time: a new serial and signature, so a new fingerprint.
    EXPECT_NE(a.certificateDER(), b.certificateDER());
    EXPECT_NE(a.fingerprint(), b.fingerprint());
    EXPECT_NE(a.deviceId(), b.deviceId());
    EXPECT_EQ(b.certificate().subjectCommonName(), "Quorveline Device");
    EXPECT_TRUE(b.certificate().hasPublicKeyOf(key));

    // Counter-check: an unrelated key must be refused, otherwise the positive checks above would
    // prove nothing.
    EXPECT_FALSE(parsed.hasPublicKeyOf(crypto::P256PrivateKey::generate()));
}

TEST(CertificateIdentity, SerialNumbersArePositiveAndAtMostTwentyOneContentBytes) {
    // Serials differ between identities, so one sample could hide a sign or length error that
    // depends on the leading bits. Repeating makes such a case very likely to appear.
    for (int i = 0; i < 64; ++i) {
        const auto identity = CertificateIdentity::generate("Quorveline", referenceTime);
        const auto certificate = identity.certificate();
        // The get0 call returns a pointer into the certificate, so the certificate is kept in a
        // named variable while the serial is used.
        const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.native());
        EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // not V_ASN1_NEG_INTEGER
        EXPECT_LE(ASN1_STRING_length(serial), 20);            // content bytes without the sign byte
        // With a null output pointer, i2d writes nothing and returns the encoded length.
        const int der = i2d_ASN1_INTEGER(serial, nullptr);
        // Two bytes are tag and length. The content is at most 20 bytes of magnitude plus a
        // leading zero byte, needed when the top bit is set: 0x80 is encoded as 00 80 so that it
        // does not read as negative.
        EXPECT_LE(der, 2 + 21);
    }
}

// Three outcomes are kept apart: a matching pair gives an equal identity, a valid certificate with
// a foreign key gives an empty optional, and bytes that are not exactly one certificate throw.
TEST(CertificateIdentity, FromStoredChecksTheKeyAndParsesStrictly) {
    const auto identity = CertificateIdentity::generate("Quorveline", referenceTime);
    const auto same =
        CertificateIdentity::fromStored(identity.certificateDER(), identity.privateKey());
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, identity);

    EXPECT_FALSE(CertificateIdentity::fromStored(identity.certificateDER(),
                                                 crypto::P256PrivateKey::generate())
                     .has_value());

    Bytes truncated(identity.certificateDER().begin(), identity.certificateDER().begin() + 10);
    EXPECT_THROW(CertificateIdentity::fromStored(truncated, identity.privateKey()),
                 crypto::CertificateParseError);
    // The certificate itself is intact here. The extra byte shows that the parser must consume the
    // entire input rather than stop at the end of the DER structure.
    Bytes trailing = identity.certificateDER();
    trailing.push_back(0);
    EXPECT_THROW(CertificateIdentity::fromStored(trailing, identity.privateKey()),
                 crypto::CertificateParseError);
}

TEST(CertificateIdentity, TimesRoundToTheNearestSecondHalvesAwayFromZero) {
    using std::chrono::nanoseconds;
    // The pairs lie one nanosecond apart around the half second. -10.5 s must become -11, whereas
    // adding a half and rounding down would give -10.
    const struct {
        std::int64_t ns;
        std::int64_t seconds;
    } cases[] = {{10'499'999'999, 10},
                 {10'500'000'000, 11},
                 {-10'499'999'999, -10},
                 {-10'500'000'000, -11},
                 {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundedEpochSeconds(Clock::WallTime{nanoseconds{c.ns}}), c.seconds) << c.ns;
    }

    // After 2049 the validity end is a GeneralizedTime.
    const Clock::WallTime late{std::chrono::seconds{2'500'000'000}};  // 2049-03-22
    // Validity runs from 2049-03-21 to 2059-03-20. X.509 writes dates through 2049 as UTCTime with
    // a two-digit year and later ones as GeneralizedTime, so this one certificate needs both
    // forms.
    const auto identity = CertificateIdentity::generate("Quorveline", late);
    const auto certificate = identity.certificate();
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.native());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.native());
    EXPECT_EQ(ASN1_STRING_type(notBefore), V_ASN1_UTCTIME);
    EXPECT_EQ(ASN1_STRING_type(notAfter), V_ASN1_GENERALIZEDTIME);
}
