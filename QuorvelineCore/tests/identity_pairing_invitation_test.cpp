/*
 * Covers the pairing data: the invitation URI, the proof computed from its token, and the
 * six-digit code computed from two 32-byte values. The URI tests start from one sample invitation
 * and vary single fields or parameters, so each error has one cause. Error texts are compared
 * exactly, together with the parameter they name. The proof and the code are also checked against
 * a Python script, so a mistake shared by compute and verify would still be noticed.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_code.h"
#include "QuorvelineCore/identity/pairing_invitation.h"
#include "QuorvelineCore/identity/pairing_proof.h"
#include "support/subprocess.h"

using namespace quorveline;
using quorveline::testing::runProcess;

namespace {

Bytes sequence(std::uint8_t start, std::size_t count = 32) {
    Bytes out(count);
    // The values count up in a byte and wrap from 255 to 0, so a high start value is fine.
    std::iota(out.begin(), out.end(), start);
    return out;
}

std::string hexText(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // High half first, in lower case: 0x6F becomes "6f". The same form goes to the Python
        // script and is expected back from it.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

PairingInvitation sampleInvitation() {
    PairingInvitation invitation;
    invitation.protocolVersion = 1;
    invitation.fingerprint = sequence(0);
    // The id is derived from the fingerprint so that the two agree. The token uses other bytes, so
    // swapping it with the fingerprint would be noticed.
    invitation.deviceId = DeviceIdentifier::deviceId(invitation.fingerprint);
    invitation.token = sequence(100);
    // The space and the accented letter force the writer to percent-encode.
    invitation.displayName = "Mac do escritório";
    invitation.address = "192.168.1.20";
    invitation.port = 52000;
    return invitation;
}

// A valid URI with one parameter replaced (or, with an empty value, removed).
std::string uriWith(const std::string& key, const std::optional<std::string>& value) {
    const PairingInvitation base = sampleInvitation();
    std::vector<std::pair<std::string, std::string>> params = {
        {"v", "1"},
        {"id", base.deviceId},
        {"fp", DeviceIdentifier::base64URLEncode(base.fingerprint)},
        {"psk", DeviceIdentifier::base64URLEncode(base.token)},
        {"n", "Mac"},
    };
    std::string uri = "quorveline://pair?";
    bool replaced = false;
    for (auto& [k, v] : params) {
        if (k == key) {
            replaced = true;
            // An empty optional drops the parameter, while an empty string keeps it as "v=". The
            // error table uses both forms.
            if (!value)
                continue;
            v = *value;
        }
        uri += k + "=" + v + "&";
    }
    // A key outside the base list, such as "p", is appended at the end.
    if (!replaced && value)
        uri += key + "=" + *value + "&";
    // Each parameter was written with a trailing "&", so the last one is cut off.
    uri.pop_back();
    return uri;
}

// Returns the error from safeParse. If the text was accepted, it records a failure and returns an
// empty error, so the caller continues and std::get is not reached with the wrong alternative.
PairingUriError parseError(const std::string& text) {
    const auto result = PairingInvitation::safeParse(text);
    if (!std::holds_alternative<PairingUriError>(result)) {
        ADD_FAILURE() << "accepted: " << text;
        return PairingUriError("");
    }
    return std::get<PairingUriError>(result);
}

}  // namespace

TEST(PairingInvitation, WritesTheUriInItsFixedOrder) {
    const PairingInvitation invitation = sampleInvitation();
    const std::string fp = DeviceIdentifier::base64URLEncode(invitation.fingerprint);
    const std::string psk = DeviceIdentifier::base64URLEncode(invitation.token);
    ASSERT_EQ(fp.size(), 43u);
    // The order is v, id, fp, psk, n, a, p. A space becomes %20, and the accented letter is
    // encoded as its two UTF-8 bytes C3 B3.
    EXPECT_EQ(invitation.uriString(), "quorveline://pair?v=1&id=" + invitation.deviceId +
                                          "&fp=" + fp + "&psk=" + psk +
                                          "&n=Mac%20do%20escrit%C3%B3rio&a=192.168.1.20&p=52000");

    PairingInvitation bare = invitation;
    // Absent optional fields leave out the whole parameter rather than writing an empty one, and a
    // port can be written without an address.
    bare.address.reset();
    bare.port.reset();
    EXPECT_TRUE(bare.uriString().ends_with("&n=Mac%20do%20escrit%C3%B3rio"));
    bare.port = 80;
    EXPECT_TRUE(bare.uriString().ends_with("&n=Mac%20do%20escrit%C3%B3rio&p=80"));

    PairingInvitation symbols = invitation;
    // Characters that would split or alter the query, such as & = + / and ?, must be encoded,
    // while the marks -_.!~*'() stay as they are. The round trip below proves that the reader
    // undoes this exactly.
    symbols.displayName = "a&b=c+d/e?f -_.!~*'()";
    const std::string uri = symbols.uriString();
    EXPECT_NE(uri.find("&n=a%26b%3Dc%2Bd%2Fe%3Ff%20-_.!~*'()&"), std::string::npos) << uri;
    EXPECT_EQ(PairingInvitation::parse(uri), symbols);
}

TEST(PairingInvitation, WriterRefusesBadFields) {
    struct Row {
        // Each change is applied to a fresh valid sample, so the error can come only from that one
        // field.
        std::function<void(PairingInvitation&)> change;
        std::string message;
        std::string field;
    };
    const Row rows[] = {
        {[](auto& i) { i.fingerprint.pop_back(); }, "fingerprint deve ter 32 bytes, recebeu 31",
         "fp"},
        {[](auto& i) { i.token.push_back(0); }, "token deve ter 32 bytes, recebeu 33", "psk"},
        {[](auto& i) { i.deviceId = "aaaqeayeaudaocajbifqydiob4"; },
         "deviceId inválido: aaaqeayeaudaocajbifqydiob4", "id"},
    };
    for (const Row& row : rows) {
        PairingInvitation invitation = sampleInvitation();
        row.change(invitation);
        try {
            // The writer validates before producing text, so an invitation with a wrong length or
            // id cannot become a URI.
            invitation.uriString();
            ADD_FAILURE() << row.message;
        } catch (const PairingUriError& error) {
            EXPECT_EQ(error, PairingUriError(row.message, row.field));
            EXPECT_EQ(error.description(), row.message + " (parâmetro: " + row.field + ")");
        }
    }
}

TEST(PairingInvitation, ReaderRoundTripsAndIsLenientWhereItMayBe) {
    const PairingInvitation invitation = sampleInvitation();
    const std::string uri = invitation.uriString();
    EXPECT_EQ(PairingInvitation::parse(uri), invitation);
    // Surrounding whitespace is trimmed, including the no-break space U+00A0, which takes two
    // bytes in UTF-8.
    EXPECT_EQ(PairingInvitation::parse(" \n\t" + uri + "\r\n \u00A0"), invitation);

    // Any order, unknown keys, a second "v" ignored, other spellings of the action.
    const std::string fp = DeviceIdentifier::base64URLEncode(invitation.fingerprint);
    const std::string psk = DeviceIdentifier::base64URLEncode(invitation.token);
    // "%2B2" decodes to "+2" and is read as version 2, so a plus sign is allowed. Empty p and a
    // count as absent, not as errors.
    const std::string query =
        "x=1&n=Mac&psk=" + psk + "&fp=" + fp + "&id=" + invitation.deviceId + "&v=%2B2&v=7&p=&a=";
    // The action may stand as the host, directly after the colon, or as a path.
    for (const std::string prefix :
         {"quorveline://pair?", "quorveline:pair?", "quorveline:/pair?"}) {
        const PairingInvitation read = PairingInvitation::parse(prefix + query);
        EXPECT_EQ(read.protocolVersion, 2) << prefix;
        EXPECT_EQ(read.displayName, "Mac");
        EXPECT_FALSE(read.port.has_value());
        EXPECT_FALSE(read.address.has_value());
    }

    // A name of 64 user-perceived characters passes even when it is far more bytes.
    PairingInvitation longName = invitation;
    // 64 times "e" plus a combining accent makes 128 code points and 192 bytes, so a limit counted
    // in either unit would reject this name.
    longName.displayName.clear();
    for (int i = 0; i < 64; ++i)
        longName.displayName += "e\u0301";  // two code points, one character
    EXPECT_EQ(PairingInvitation::parse(longName.uriString()), longName);
    // The 65th character goes over the limit. The writer still produces the URI; it is the reader
    // that refuses the name.
    longName.displayName += "x";
    EXPECT_EQ(parseError(longName.uriString()), PairingUriError("nome longo demais", "n"));

    // Standard Base64, padded, is read as well.
    const std::string standardFp = DeviceIdentifier::base64Encode(invitation.fingerprint);
    // 32 bytes end in one "=" in padded Base64. It sits unescaped in the query, so the key must be
    // split from the value at the first "=".
    ASSERT_TRUE(standardFp.ends_with("="));
    EXPECT_EQ(PairingInvitation::parse(uriWith("fp", standardFp)).fingerprint,
              invitation.fingerprint);
}

TEST(PairingInvitation, ReaderErrorsCarryTheirExactTexts) {
    // 31 bytes encode to correct base64url, so the reader has to report the length and not the
    // encoding.
    const std::string fp31 = DeviceIdentifier::base64URLEncode(sequence(0, 31));
    const std::string id = sampleInvitation().deviceId;
    // The rows show the order of checks: URI syntax, scheme, action, then the parameters. Most
    // early rows also lack required parameters, yet the earlier fault is the one reported. Scheme
    // and action are case-sensitive. The version 9223372036854775808 is one more than a signed
    // 64-bit integer can hold.
    const struct {
        std::string uri;
        std::string message;
        std::optional<std::string> field;
    } rows[] = {
        {"quorveline://pair?n=a b", "não é uma URI válida", std::nullopt},
        {"quorveline://pair?n=%G1", "não é uma URI válida", std::nullopt},
        {"quorveline://pa[ir", "não é uma URI válida", std::nullopt},
        {"ftp://pair?v=1", "esquema inesperado: ftp", std::nullopt},
        {"Quorveline://pair?v=1", "esquema inesperado: Quorveline", std::nullopt},
        {"//pair?v=1", "esquema inesperado: nenhum", std::nullopt},
        {"pair?v=1", "esquema inesperado: nenhum", std::nullopt},
        {"quorveline://unpair?v=1", "ação desconhecida: unpair", std::nullopt},
        {"quorveline://PAIR?v=1", "ação desconhecida: PAIR", std::nullopt},
        {uriWith("v", std::nullopt), "parâmetro obrigatório ausente: v", "v"},
        {uriWith("v", ""), "parâmetro obrigatório ausente: v", "v"},
        {uriWith("v", "0"), "versão inválida", "v"},
        {uriWith("v", "-1"), "versão inválida", "v"},
        {uriWith("v", "1.0"), "versão inválida", "v"},
        {uriWith("v", "9223372036854775808"), "versão inválida", "v"},
        {uriWith("id", "aaaqeayeaudaocajbifqydiob4"),
         "deviceId inválido: aaaqeayeaudaocajbifqydiob4", "id"},
        {uriWith("id", std::nullopt), "parâmetro obrigatório ausente: id", "id"},
        {uriWith("fp", fp31), "fp deve ter 32 bytes, recebeu 31", "fp"},
        {uriWith("fp", "AAAA*AAA"), "fp não é base64url válido", "fp"},
        {uriWith("psk", fp31), "psk deve ter 32 bytes, recebeu 31", "psk"},
        {uriWith("psk", "A"), "psk não é base64url válido", "psk"},
        {uriWith("n", std::nullopt), "parâmetro obrigatório ausente: n", "n"},
        {uriWith("n", ""), "parâmetro obrigatório ausente: n", "n"},
        {uriWith("p", "0"), "porta inválida: 0", "p"},
        {uriWith("p", "65536"), "porta inválida: 65536", "p"},
        {uriWith("p", "80x"), "porta inválida: 80x", "p"},
        // A missing name is only noticed once the parameters before it pass.
        {"quorveline://pair?v=1&id=" + id + "&fp=" + fp31, "fp deve ter 32 bytes, recebeu 31",
         "fp"},
    };
    for (const auto& row : rows) {
        const PairingUriError error = parseError(row.uri);
        EXPECT_EQ(error, PairingUriError(row.message, row.field))
            << row.uri << " -> " << error.description();
    }
    EXPECT_EQ(PairingUriError("versão inválida", "v").description(),
              "versão inválida (parâmetro: v)");
    EXPECT_EQ(PairingUriError("esquema inesperado: ftp").description(), "esquema inesperado: ftp");
    // Unlike safeParse, which returns the error as a value, parse throws it.
    EXPECT_THROW(PairingInvitation::parse("ftp://x"), PairingUriError);
}

TEST(PairingProof, MatchesAnIndependentHmacAndRejectsEveryChange) {
    const Bytes token = PairingInvitation::generateToken();
    ASSERT_EQ(token.size(), 32u);
    // Two calls must differ, so the token is not a constant.
    EXPECT_NE(PairingInvitation::generateToken(), token);
    const Bytes server = sequence(0);
    const Bytes client = sequence(7);

    // The script receives the inputs as hex text and prints the proof and the code on separate
    // lines, so one comparison covers both.
    const auto python = runProcess(
        {"/usr/bin/python3", QUORVELINE_SOURCE_DIR "/QuorvelineCore/tests/python/pairing_check.py",
         hexText(token), hexText(server), hexText(client)},
        true);
    ASSERT_EQ(python.exitCode, 0) << python.output;
    const Bytes proof = PairingProof::compute(token, server, client);
    const std::string code = PairingCode::compute(server, client);
    EXPECT_EQ(python.output, hexText(proof) + "\n" + code + "\n");

    // The two 32-byte values account for 64 of these bytes, which leaves 18 fixed ones.
    EXPECT_EQ(PairingProof::message(server, client).size(), 82u);
    EXPECT_TRUE(PairingProof::verify(token, server, client, proof));
    EXPECT_FALSE(PairingProof::verify(token, client, server, proof));  // roles swapped
    for (const Bytes* input : {&token, &server, &client}) {
        // Bits from the first, a middle and the last byte: 77 is bit 5 of byte 9, and 255 is bit 7
        // of byte 31. An input that was cut short or partly ignored would let one of these changes
        // through.
        for (std::size_t bit : {0u, 77u, 255u}) {
            Bytes t = token, s = server, c = client;
            // The address of the input selects which copy to alter. The copies are made anew in
            // each round, so exactly one bit differs from the valid set.
            Bytes& changed = input == &token ? t : input == &server ? s : c;
            changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(PairingProof::verify(t, s, c, proof)) << bit;
        }
    }
    // A proof of the wrong length must fail even when all the bytes it shares with the right one
    // match.
    Bytes shorter(proof.begin(), proof.end() - 1);
    Bytes longer = proof;
    longer.push_back(0);
    EXPECT_FALSE(PairingProof::verify(token, server, client, shorter));
    EXPECT_FALSE(PairingProof::verify(token, server, client, longer));
}

TEST(PairingCode, IsSymmetricZeroPaddedAndShownInTwoHalves) {
    const Bytes a = sequence(3);
    const Bytes b = sequence(200);
    // Both sides can compute the code without agreeing on who comes first, because the message
    // puts its two inputs into one fixed order.
    EXPECT_EQ(PairingCode::compute(a, b), PairingCode::compute(b, a));
    EXPECT_EQ(PairingCode::message(a, b), PairingCode::message(b, a));
    EXPECT_EQ(PairingCode::message(a, b).size(), 23u + 64u);

    // A code below 100000 keeps its zeros: search a pair whose code is small.
    bool sawLeadingZero = false;
    // About one code in ten starts with a zero, so up to 255 attempts are ample. The inputs are
    // fixed, so the result is the same on each run.
    for (std::uint8_t i = 0; i < 255 && !sawLeadingZero; ++i) {
        const std::string code = PairingCode::compute(sequence(i), b);
        ASSERT_EQ(code.size(), 6u);
        sawLeadingZero = code[0] == '0';
    }
    EXPECT_TRUE(sawLeadingZero);

    // A prefix sorts first.
    const Bytes prefix(a.begin(), a.begin() + 10);
    const Bytes message = PairingCode::message(a, prefix);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), message.begin() + 23));

    EXPECT_EQ(PairingCode::format("123456"), "123 456");
    EXPECT_EQ(PairingCode::format("004217"), "004 217");
    // The space goes after the third character whatever the length; a short code is split, not
    // refused.
    EXPECT_EQ(PairingCode::format("12345"), "123 45");
}
