/*
 * Checks the text form of a discovery record in both directions: encodeTXT() turns a record into a
 * map of six keys, and decodeTXT() turns the map back or throws a TXTRecordError that names the
 * key at fault. The usual pattern is to encode sampleRecord(), alter an entry of the map, and
 * compare either the decoded record or the text caught by decodeFailure(). The two directions are
 * not equally strict: the encoder shortens a long name and lets a bad id or version through, while
 * the decoder rejects all three. Error texts are compared whole, so their wording is part of the
 * contract.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <variant>

#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/identity/device_identifier.h"

using namespace quorveline;

namespace {

// Gives 32 bytes counting up from start, so different starts give different but repeatable
// fingerprints: 0 yields 0 to 31, and 100 yields 100 to 131.
Bytes sequentialFingerprint(std::uint8_t start = 0) {
    Bytes fp(32);
    std::iota(fp.begin(), fp.end(), start);
    return fp;
}

// The id is derived from the same fingerprint that the record carries. Decoding compares the two,
// so a test that changes one must change the other or expect the mismatch error.
DiscoveryRecord sampleRecord() {
    const Bytes fp = sequentialFingerprint();
    return DiscoveryRecord{1,
                           DeviceIdentifier::deviceId(fp),
                           fp,
                           "Sala de estar",
                           Platform::android,
                           ServiceRole::peer};
}

// Returns a marker instead of failing when decoding succeeds, so a wrongly accepted map shows up
// as "<decoded>" against the expected message. An exception of another type is not caught here and
// fails the test.
std::string decodeFailure(const DiscoveryRecord::TXT& txt) {
    try {
        DiscoveryRecord::decodeTXT(txt);
    } catch (const TXTRecordError& e) {
        return e.what();
    }
    return "<decoded>";
}

}  // namespace

TEST(DiscoveryRecord, EncodesTheSixKeysAndDecodesBack) {
    const DiscoveryRecord record = sampleRecord();
    const auto txt = record.encodeTXT();
    // Both derived values can be checked by hand: id is the unpadded base32 text of bytes 0 to 15
    // (26 characters), and fp is the unpadded base64url text of all 32 bytes (43 characters).
    const DiscoveryRecord::TXT expected{
        {"v", "1"},
        {"id", "AAAQEAYEAUDAOCAJBIFQYDIOB4"},
        {"fp", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
        {"n", "Sala de estar"},
        {"pf", "android"},
        {"role", "peer"},
    };
    EXPECT_EQ(txt, expected);
    EXPECT_EQ(DiscoveryRecord::decodeTXT(txt), record);
    EXPECT_TRUE(record.isCompatibleVersion());

    // Fingerprints whose base64 uses the URL-safe characters.
    Bytes fp(32, 0xFB);
    // Three bytes of 0xFB split into the 6-bit values 62, 63, 47 and 59, which read "+/v7" in
    // standard base64 and "-_v7" in the URL-safe alphabet. Version 7 also shows that decoding
    // accepts a version that isCompatibleVersion() refuses.
    DiscoveryRecord host{
        7, DeviceIdentifier::deviceId(fp), fp, "Mesa", Platform::macos, ServiceRole::host};
    const auto hostTxt = host.encodeTXT();
    EXPECT_EQ(hostTxt.at("fp").size(), 43u);
    EXPECT_EQ(hostTxt.at("fp").find_first_of("+/="), std::string::npos);
    EXPECT_EQ(DiscoveryRecord::decodeTXT(hostTxt), host);
    EXPECT_FALSE(host.isCompatibleVersion());

    // Extra keys are ignored.
    auto withExtra = txt;
    withExtra["x"] = "1";
    // Keys are case-sensitive: "V" is one more unknown key and does not override "v".
    withExtra["V"] = "999";
    EXPECT_EQ(DiscoveryRecord::decodeTXT(withExtra), record);
}

TEST(DiscoveryRecord, EncodingChecksOnlyTheFingerprintLength) {
    auto record = sampleRecord();
    record.fingerprint.resize(20);
    try {
        record.encodeTXT();
        // Reached only if the encoder accepted the short fingerprint.
        FAIL();
    } catch (const TXTRecordError& e) {
        // message() is the bare text, while what() adds the key in parentheses. The decoding tests
        // compare what(), hence the "(chave: ...)" endings there.
        EXPECT_EQ(e.message(), "fingerprint deve ter 32 bytes, recebeu 20");
        EXPECT_EQ(e.key(), "fp");
        EXPECT_STREQ(e.what(), "fingerprint deve ter 32 bytes, recebeu 20 (chave: fp)");
    }

    // Three fields are now unacceptable to the decoder, yet the encoder writes them as they are.
    // Decoding then reports just the version, because v is read first and the first fault ends the
    // decoding.
    record = sampleRecord();
    record.deviceId = "not an id";
    record.protocolVersion = -3;
    record.displayName = "";
    const auto txt = record.encodeTXT();
    EXPECT_EQ(txt.at("id"), "not an id");
    EXPECT_EQ(txt.at("v"), "-3");
    EXPECT_EQ(txt.at("n"), "");
    EXPECT_EQ(decodeFailure(txt), "versão inválida: -3 (chave: v)");
}

// The limit counts bytes, but a cut may fall only between characters as a reader sees them, so the
// result can be shorter than 32 bytes. Eleven euro signs take 33 bytes and are cut to ten, which
// is 30 bytes, leaving two unused.
TEST(DiscoveryRecord, CutsDisplayNamesByWholeCharacters) {
    const std::string euro = "\u20AC";  // 3 bytes
    const std::string family =
        "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes, one character
    // Here 30 + 3 bytes would pass the limit, so the letter goes together with its accent although
    // the bare "e" would fit; 29 + 3 is exactly 32 and stays.
    const std::string accented = "e\u0301";            // 3 bytes, one character
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), std::string(32, 'a')},
        {[&] {
             std::string s;
             for (int i = 0; i < 11; ++i)
                 s += euro;
             return s;
         }(),
         [&] {
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += euro;
             return s;
         }()},
        // The emoji would cross the limit: it goes whole, and the short
        // character after it is not tried.
        {std::string(20, 'a') + family + "b", std::string(20, 'a')},
        {std::string(30, 'a') + accented, std::string(30, 'a')},
        {std::string(29, 'a') + accented + "z", std::string(29, 'a') + accented},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiscoveryRecord::truncateDisplayName(c.name, maxDisplayNameBytes), c.expected)
            << c.name;
        // The encoder must apply the same cut by itself, so a caller need not shorten the name
        // first.
        auto record = sampleRecord();
        record.displayName = c.name;
        EXPECT_EQ(record.encodeTXT().at("n"), c.expected);
    }
}

// Each row changes or removes one key of a valid map. An empty value counts as a missing one, and
// ids and roles are case-sensitive. An id that does not match its fingerprint is reported under
// id, even when fp was the key that changed. A long name is refused here, not cut as in encoding.
TEST(DiscoveryRecord, RejectsMalformedAnnouncementsWithTheirReason) {
    const auto valid = sampleRecord().encodeTXT();
    const Bytes otherFp = sequentialFingerprint(100);
    const std::string otherId = DeviceIdentifier::deviceId(otherFp);
    std::string lowerId = valid.at("id");
    // The cast to unsigned char is needed because tolower() is undefined for negative values other
    // than EOF. Digits in the id stay as they are.
    for (char& c : lowerId)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // Some rows sit on a boundary: 9223372036854775808 is one above the largest 64-bit signed
    // integer; fp plus "AA" has 45 characters, a length base64 cannot have; its first 40
    // characters are well formed but give 30 bytes.
    struct Case {
        std::string key;
        std::optional<std::string> value;  // nullopt: remove the key
        std::string expected;
    } cases[] = {
        {"v", std::nullopt, "campo obrigatório ausente: v (chave: v)"},
        {"v", "", "campo obrigatório ausente: v (chave: v)"},
        {"v", "0", "versão inválida: 0 (chave: v)"},
        {"v", "-1", "versão inválida: -1 (chave: v)"},
        {"v", "1.5", "versão inválida: 1.5 (chave: v)"},
        {"v", " 1", "versão inválida:  1 (chave: v)"},
        {"v", "1 ", "versão inválida: 1  (chave: v)"},
        {"v", "+", "versão inválida: + (chave: v)"},
        {"v", "+-1", "versão inválida: +-1 (chave: v)"},
        {"v", "0x1", "versão inválida: 0x1 (chave: v)"},
        {"v", "9223372036854775808", "versão inválida: 9223372036854775808 (chave: v)"},
        {"v", "-9223372036854775808", "versão inválida: -9223372036854775808 (chave: v)"},
        {"id", std::nullopt, "campo obrigatório ausente: id (chave: id)"},
        {"id", lowerId, "deviceId inválido: " + lowerId + " (chave: id)"},
        {"id", valid.at("id") + "A", "deviceId inválido: " + valid.at("id") + "A (chave: id)"},
        {"id", otherId, "deviceId não corresponde ao fingerprint (chave: id)"},
        {"fp", std::nullopt, "campo obrigatório ausente: fp (chave: fp)"},
        {"fp", "!!!!", "fingerprint não é base64url válido (chave: fp)"},
        {"fp", valid.at("fp") + "AA", "fingerprint não é base64url válido (chave: fp)"},
        {"fp", valid.at("fp").substr(0, 40),
         "fingerprint deve ter 32 bytes, recebeu 30 (chave: fp)"},
        {"fp", DeviceIdentifier::base64URLEncode(Bytes(31, 1)),
         "fingerprint deve ter 32 bytes, recebeu 31 (chave: fp)"},
        {"fp", DeviceIdentifier::base64URLEncode(otherFp),
         "deviceId não corresponde ao fingerprint (chave: id)"},
        {"pf", "", "campo obrigatório ausente: pf (chave: pf)"},
        {"role", "Host", "papel desconhecido: Host (chave: role)"},
        {"role", "client", "papel desconhecido: client (chave: role)"},
        {"n", std::nullopt, "campo obrigatório ausente: n (chave: n)"},
        {"n", "", "campo obrigatório ausente: n (chave: n)"},
        {"n", std::string(33, 'x'), "nome excede o limite de bytes (chave: n)"},
        {"n", "Jo\xC3", "nome não é UTF-8 válido (chave: n)"},
        {"n", "\xC0\xAF", "nome não é UTF-8 válido (chave: n)"},
    };
    for (const auto& c : cases) {
        // A fresh copy per row keeps one row's damage out of the next.
        auto txt = valid;
        if (c.value)
            txt[c.key] = *c.value;
        else
            txt.erase(c.key);
        EXPECT_EQ(decodeFailure(txt), c.expected) << c.key << "=" << c.value.value_or("<absent>");
    }

    // Keys are read in the order v, id, fp, pf, role, n.
    auto missingTwo = valid;
    missingTwo.erase("n");
    missingTwo.erase("pf");
    EXPECT_EQ(decodeFailure(missingTwo), "campo obrigatório ausente: pf (chave: pf)");
    auto badVersionAndRole = valid;
    badVersionAndRole["v"] = "0";
    badVersionAndRole["role"] = "x";
    EXPECT_EQ(decodeFailure(badVersionAndRole), "versão inválida: 0 (chave: v)");
}

TEST(DiscoveryRecord, AcceptsLenientFormsOfVersionFingerprintAndPlatform) {
    const auto valid = sampleRecord().encodeTXT();

    auto txt = valid;
    // A leading plus sign and leading zeros are accepted, and "007" is read as decimal 7. The
    // largest 64-bit value also passes, which pins the upper bound from the accepted side.
    txt["v"] = "+2";
    const auto plusTwo = DiscoveryRecord::decodeTXT(txt);
    EXPECT_EQ(plusTwo.protocolVersion, 2);
    EXPECT_FALSE(plusTwo.isCompatibleVersion());
    txt["v"] = "9223372036854775807";
    EXPECT_EQ(DiscoveryRecord::decodeTXT(txt).protocolVersion, INT64_MAX);
    txt["v"] = "007";
    EXPECT_EQ(DiscoveryRecord::decodeTXT(txt).protocolVersion, 7);

    // Padded and standard-alphabet fingerprints read the same bytes.
    Bytes fp(32, 0xFB);
    txt = valid;
    txt["id"] = DeviceIdentifier::deviceId(fp);
    txt["fp"] = DeviceIdentifier::base64Encode(fp);
    // Makes sure the input really contains characters that differ from the URL-safe form; without
    // them the next check would prove nothing.
    ASSERT_NE(txt["fp"].find_first_of("+/="), std::string::npos);
    EXPECT_EQ(DiscoveryRecord::decodeTXT(txt).fingerprint, fp);
    txt["fp"] = DeviceIdentifier::base64URLEncode(fp) + "=";
    EXPECT_EQ(DiscoveryRecord::decodeTXT(txt).fingerprint, fp);

    // An unrecognised platform becomes Platform::unknown instead of an error, unlike an
    // unrecognised role. That covers a different letter case and even a byte that is not valid
    // UTF-8, which would be refused in a name.
    const std::pair<std::string, Platform> platforms[] = {
        {"macos", Platform::macos},     {"windows", Platform::windows},
        {"ios", Platform::ios},         {"android", Platform::android},
        {"unknown", Platform::unknown}, {"Android", Platform::unknown},
        {"linux", Platform::unknown},   {"\xFF", Platform::unknown},
    };
    for (const auto& [text, platform] : platforms) {
        txt = valid;
        txt["pf"] = text;
        EXPECT_EQ(DiscoveryRecord::decodeTXT(txt).platform, platform) << text;
    }

    // A name of exactly 32 bytes is taken unchanged, control characters included.
    txt = valid;
    txt["n"] = std::string(31, 'n') + "\t";
    EXPECT_EQ(DiscoveryRecord::decodeTXT(txt).displayName, txt["n"]);
}

// Both outcomes come back in one variant, so the caller needs no try block. The error equals one
// built from the bare message and the key, without the suffix that what() adds.
TEST(DiscoveryRecord, SafeDecodeReturnsTheErrorAsAValue) {
    const auto valid = sampleRecord().encodeTXT();
    const auto ok = DiscoveryRecord::safeDecodeTXT(valid);
    ASSERT_TRUE(std::holds_alternative<DiscoveryRecord>(ok));
    EXPECT_EQ(std::get<DiscoveryRecord>(ok), sampleRecord());

    auto txt = valid;
    txt["role"] = "";
    const auto failed = DiscoveryRecord::safeDecodeTXT(txt);
    ASSERT_TRUE(std::holds_alternative<TXTRecordError>(failed));
    EXPECT_EQ(std::get<TXTRecordError>(failed),
              TXTRecordError("campo obrigatório ausente: role", "role"));
}

// Two errors are equal only if both message and key match, and having no key differs from having
// one. Without a key, what() has no suffix.
TEST(DiscoveryRecord, ErrorEqualityAndDescription) {
    const TXTRecordError noKey("algo deu errado");
    EXPECT_STREQ(noKey.what(), "algo deu errado");
    EXPECT_EQ(noKey.description(), "algo deu errado");
    EXPECT_FALSE(noKey.key().has_value());
    EXPECT_EQ(noKey, TXTRecordError("algo deu errado"));
    EXPECT_FALSE(noKey == TXTRecordError("algo deu errado", "v"));
    EXPECT_FALSE(TXTRecordError("a", "v") == TXTRecordError("b", "v"));
}
