/*
 * Tests the JSON messages that invite a tablet to show a screen, answer such an invitation and
 * hint at the cable. Table rows are raw JSON texts sent through ScreenJSON::decode, and the error
 * message, or its absence, is compared. The writing test goes the other way, fixing the exact
 * bytes produced and reading the invitation back. Faults are reported in a set order: numbers with
 * a fraction first, then the id, then the token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/screen/screen_json.h"

using namespace quorveline;
using ::testing::StartsWith;

namespace {

const std::string uuid = "0b6e5f0c-2f6a-4d8e-9a41-5c3e2d1f0a9b";
// 32 bytes are 256 bits, and at 6 bits per character they need 43 characters without padding.
const std::string token(43, 'A');

// Gives "" when the text is accepted, so it must not be used where an error could have an empty
// message.
template <typename T>
std::string failure(const std::string& text) {
    try {
        (void)ScreenJSON::decode<T>(text);
    } catch (const ScreenJSON::Error& e) {
        return e.message();
    }
    return "";
}

struct Case {
    std::string text;
    std::string expected;  // "" reads; ends in ": " when only the prefix is fixed
};

// An expected text ending in ": " is compared only by its beginning, since what follows it is not
// fixed.
template <typename T>
void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::string got = failure<T>(c.text);
        if (c.expected.ends_with(": "))
            EXPECT_THAT(got, StartsWith(c.expected)) << c.text;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
}

// The id and token are placed between quotes without escaping, while mode and expires go in as
// they are. Callers must therefore quote the mode themselves, and can also pass null or 60000.0.
std::string invite(const std::string& screenId, const std::string& tok,
                   const std::string& mode = "\"extend\"", const std::string& expires = "60000") {
    return R"({"screenId":")" + screenId + R"(","token":")" + tok + R"(","mode":)" + mode +
           R"(,"expiresInMs":)" + expires + "}";
}

TEST(ScreenInvite, Validation) {
    const std::string badId = "screenId não é uuid";
    const std::string badToken = "token não é base64url de 32 bytes";
    // The id must have its hyphens and nothing around it; either case will do. The row with "\\n"
    // puts an escape into the JSON, so the id read ends in a real newline and is refused. The
    // accepted token made of "az09-_" and 37 letters is 43 characters long and uses both special
    // characters of base64url.
    expectCases<ScreenInvitePayload>({
        {invite(uuid, token), ""},
        {invite("0B6E5F0C-2F6A-4D8E-9A41-5C3E2D1F0A9B", "az09-_" + std::string(37, 'z')), ""},
        {invite("0b6e5f0c2f6a4d8e9a415c3e2d1f0a9b", token), badId},
        {invite("{" + uuid + "}", token), badId},
        {invite(uuid.substr(0, 35), token), badId},
        {invite(uuid + "\\n", token), badId},
        {invite(uuid, std::string(42, 'A')), badToken},
        {invite(uuid, std::string(44, 'A')), badToken},
        {invite(uuid, std::string(42, 'A') + "+"), badToken},
        {invite(uuid, std::string(42, 'A') + "/"), badToken},
        {invite(uuid, std::string(42, 'A') + "="), badToken},
        {invite("x", "y"), badId},
        {invite(uuid, token, "\"mirror\"", "1"), ""},
        {invite(uuid, token, "\"extend\"", "0"), "expiresInMs precisa ser positivo"},
        {invite(uuid, token, "\"extend\"", "-5"), "expiresInMs precisa ser positivo"},
        {invite("x", token, "\"extend\"", "60000.0"),
         "inteiro com parte fracionária em expiresInMs"},
        {invite(uuid, token, "\"Extend\""), "payload ilegível: "},
        {invite(uuid, token, "null"), "payload ilegível: "},
    });
}

TEST(ScreenInviteResponse, Reading) {
    // `rest` has to start with its own comma, or be empty to leave out the required `accepted`.
    const auto response = [](const std::string& screenId, const std::string& rest) {
        return R"({"screenId":")" + screenId + "\"" + rest + "}";
    };
    // A reason beside an acceptance is let through: the two members are not checked against each
    // other.
    expectCases<ScreenInviteResponsePayload>({
        {response(uuid, R"(,"accepted":true,"reason":"busy")"), ""},
        {response(uuid, R"(,"accepted":false)"), ""},
        {response(uuid, R"(,"accepted":false,"reason":"later")"), "payload ilegível: "},
        {response(uuid, R"(,"accepted":false,"reason":null)"),
         "reason não pode ser null (ausente, sim)"},
        {response(uuid, R"(,"accepted":1)"), "payload ilegível: "},
        {response(uuid, ""), "payload ilegível: "},
        {response("nope", R"(,"accepted":false)"), "screenId não é uuid"},
    });
    EXPECT_EQ(ScreenJSON::decode<ScreenInviteResponsePayload>(
                  response(uuid, R"(,"accepted":false,"reason":"unsupported")")),
              (ScreenInviteResponsePayload{uuid, false, ScreenInviteDeclineReason::unsupported}));
}

TEST(ScreenInviteMessages, Writing) {
    const ScreenInvitePayload sent{uuid, token, ScreenMode::mirror, 60000};
    const Bytes bytes = ScreenJSON::encode(sent);
    // The keys come out in alphabetical order, whatever the order of the fields, and the id keeps
    // the case it was given.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              R"({"expiresInMs":60000,"mode":"mirror","screenId":")" + uuid + R"(","token":")" +
                  token + R"("})");
    EXPECT_EQ(ScreenJSON::decode<ScreenInvitePayload>(bytes), sent);

    // An unset reason is left out altogether, as the reader would refuse it as null.
    const Bytes declined = ScreenJSON::encode(ScreenInviteResponsePayload{uuid, false, {}});
    EXPECT_EQ(std::string(declined.begin(), declined.end()),
              R"({"accepted":false,"screenId":")" + uuid + R"("})");
    const Bytes hint = ScreenJSON::encode(ScreenCableHintPayload{});
    EXPECT_EQ(std::string(hint.begin(), hint.end()), "{}");
}

TEST(ScreenCableHint, AcceptsAnyPayloadValue) {
    // The payload's content is ignored, so fractions, nulls and even values that are not objects
    // are accepted here, unlike in the other messages.
    for (const char* payload : {"{}", R"({"x":1.5,"y":null})", "7", "null", "[]"})
        EXPECT_EQ(failure<ScreenCableHintPayload>(payload), "") << payload;
}

}  // namespace
