/*
 * Tests the limits on clipboard text and the JSON of the messages that carry it. Text is cut
 * against two limits, its raw bytes and its length once escaped as JSON, so that an encoded push
 * or response fits in one frame. The payload tests go through written() and readPayload() to fix
 * the exact output, the round trips and the defaults. They also fix which odd input is tolerated
 * and which is refused with a message naming the member.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/clipboard_messages.h"
#include "QuorvelineCore/protocol/clipboard_text.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/protocol/wire_values.h"
#include "QuorvelineCore/tests/payload_testing.h"

using namespace quorveline;
using namespace quorveline::testing;

namespace {

const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

TEST(ClipboardText, TruncateAtTheClipboardLimit) {
    // Text of exactly the limit passes uncut; one byte more sets the truncated flag.
    const std::string exact(maxClipboardBytes, 'a');
    EXPECT_EQ(ClipboardText::truncate(exact, maxClipboardBytes),
              (ClipboardText::Cut{exact, false}));

    const auto cut = ClipboardText::truncate(exact + "b", maxClipboardBytes);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text, exact);

    // The budget ends one, two and three bytes into a four-byte scalar.
    for (std::size_t into = 1; into <= 3; ++into) {
        // With into at 1, head leaves one byte of the budget. The emoji needs four, so it is
        // dropped whole and the result ends at head, one byte short of the limit.
        const std::string head(maxClipboardBytes - into, 'a');
        const auto c = ClipboardText::truncate(head + grin + "z", maxClipboardBytes);
        EXPECT_TRUE(c.truncated);
        EXPECT_EQ(c.text, head) << into;
    }
}

TEST(ClipboardText, TruncateNeverSplitsAScalar) {
    struct Case {
        std::string text;
        std::size_t budget;
        std::string expected;
        bool truncated;
    };
    // The budget counts bytes, and only whole scalars are kept: two emoji with a budget of 7 give
    // one, 4 bytes long. Letter and combining mark are separate scalars, so they can be parted.
    // Some literals are split because a hex escape takes in every hex digit after it: "\xFEb"
    // would read as one number.
    const std::vector<Case> cases{
        {"", 0, "", false},
        {"", 5, "", false},
        {"abc", 0, "", true},
        {"é", 1, "", true},    // two-byte scalar
        {"aé", 2, "a", true},  //
        {"€x", 3, "€", true},  // three-byte scalar kept whole
        {"e\xCC\x81"
         "x",
         3, "e\xCC\x81", true},        // combining mark stays with e
        {"e\xCC\x81", 2, "e", true},   // or is cut off from it
        {grin + grin, 7, grin, true},  //
        {"ok", 2, "ok", false},        //
        {"a\xFF\xFE"
         "b",
         3, "a\xFF\xFE", true},  // stray bytes count one each
    };
    for (const auto& c : cases) {
        const auto cut = ClipboardText::truncate(c.text, c.budget);
        EXPECT_EQ(cut.text, c.expected) << c.text << " / " << c.budget;
        EXPECT_EQ(cut.truncated, c.truncated) << c.text << " / " << c.budget;
        EXPECT_LE(cut.text.size(), c.budget);
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Whatever the text, its push and its response fit in one frame, cut between
// two scalars and no shorter than the escaping requires.
TEST(ClipboardText, TheCutTextsMessagesFitInAFrame) {
    // One kind of text per row, since each kind grows differently when escaped.
    struct Case {
        const char* name;
        std::string text;
        // False only for the row of stray bytes. There the message is merely held to at most 512
        // bytes above the measure; it may come out shorter, and then the unsigned push.size() -
        // escaped would wrap around.
        bool validUtf8 = true;
    };
    // Each text is at least 300000 bytes long and has to be cut. JSON writes \x01 as six
    // characters and a quote or a newline as two, while plain letters do not grow, so the rows
    // press on the two limits differently.
    const std::vector<Case> cases{
        {"controles", std::string(300000, '\x01')},
        {"aspas e barras", repeated("\"\\", 150000)},
        {"quebras de linha", std::string(300000, '\n')},
        {"emoji", repeated(grin, 100000)},
        {"misto", repeated("\x01" + grin + "\"é\x1f", 40000)},
        {"DEL", std::string(300000, '\x7f')},
        {"bytes soltos", std::string(300000, '\xff'), false},
        {"ascii", std::string(300000, 'a')},
    };
    const Clock::WallTime now{};
    // Has 36 characters, the length of a UUID in text form, so the envelope has a realistic size.
    const std::string id(36, 'f');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cut = cutClipboardText(c.text);
        EXPECT_TRUE(cut.truncated);
        // An empty cut would satisfy both limits and prove nothing.
        ASSERT_FALSE(cut.text.empty());
        // The result has to be an unchanged beginning of the input, not merely a text of the right
        // length.
        EXPECT_EQ(c.text.compare(0, cut.text.size(), cut.text), 0);
        EXPECT_LE(cut.text.size(), maxClipboardBytes);
        const std::size_t escaped = ClipboardText::jsonLength(cut.text);
        EXPECT_LE(escaped, maxClipboardJsonBytes);
        // Cut only as far as needed: one more scalar would pass a limit.
        const std::size_t next = c.validUtf8 && (c.text[cut.text.size()] & 0xF0) == 0xF0 ? 4 : 1;
        EXPECT_TRUE(cut.text.size() + next > maxClipboardBytes ||
                    escaped + 6 > maxClipboardJsonBytes);

        const Bytes push = ControlMessage::encode(
            "clipboard.push", ClipboardPushPayload{id, cut.text, true, true, true}, std::nullopt,
            now);
        // Carries a text and a reason together, so the frame has to hold the bytes of both.
        const Bytes response = ControlMessage::encode(
            "clipboard.response",
            ClipboardResponsePayload{id, cut.text, true,
                                     ClipboardUnavailableReason::unsupportedContent},
            id, now);
        EXPECT_LE(push.size(), QuorvelineProtocol::maxFramePayload);
        EXPECT_LE(response.size(), QuorvelineProtocol::maxFramePayload);
        // The measure is the writer's own: the message is the escaped text
        // and an envelope of a few hundred bytes.
        if (c.validUtf8)
            EXPECT_LT(push.size() - escaped, 512u);
        else
            EXPECT_LE(push.size() - 512, escaped);
    }
}

// preview() first trims the ends and turns each run of white space into one space, then applies
// the budget.
TEST(ClipboardText, PreviewIsOneLineWithinTheBudget) {
    const std::string word80(80, 'x');
    struct Case {
        std::string text;
        std::size_t budget;
        std::string expected;
    };
    // The budget counts scalars, and the ellipsis comes on top of it: 81 letters with a budget of
    // 80 give 80 and "…". Because white space shrinks first, "ab   cd" becomes "ab cd"; a budget
    // of 3 then keeps the space and gives "ab …", while 5 would fit it whole.
    const std::vector<Case> cases{
        {"  um\n\tdois  ", 80, "um dois"},
        {word80, 80, word80},
        {word80 + "y", 80, word80 + "…"},
        {" \t\r\n\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", 80, ""},  // only white space
        {"a\r\nb\xE3\x80\x80"
         "c\xC2\x85"
         "d",
         80, "a b c d"},  // CR LF, U+3000, NEL
        {"a\xE2\x80\x8B"
         "b",
         80,
         "a\xE2\x80\x8B"
         "b"},                                       // U+200B is no space
        {"ação", 2, "aç…"},                          // counts scalars, not bytes
        {grin + grin + grin, 2, grin + grin + "…"},  //
        {"ab   cd", 2, "ab…"},                       //
        {"ab   cd", 3, "ab …"},                      //
        {"ab cd", 5, "ab cd"},                       //
        {"abc", 0, "…"},                             //
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipboardText::preview(c.text, c.budget), c.expected) << c.text;
}

TEST(ClipboardMessages, WrittenBytes) {
    // Members come out in alphabetical order, and flags are written even when false. In the raw
    // literals \n is a backslash and a letter, which is the escape expected in the JSON, while á
    // stays as it is.
    EXPECT_EQ(written(ClipboardPushPayload{"c1", "olá\n\"x\"", true, true, false}),
              R"({"clipboardId":"c1","manual":true,"sensitive":false,"text":"olá\n\"x\"",)"
              R"("truncated":true})");
    EXPECT_EQ(written(ClipboardRequestPayload{"r1"}), R"({"clipboardId":"r1"})");
    // An optional without a value is left out, not written as null: here there is no text member,
    // and in the next case no reason.
    EXPECT_EQ(written(ClipboardResponsePayload{"r1", std::nullopt, false,
                                               ClipboardUnavailableReason::empty}),
              R"({"clipboardId":"r1","reason":"empty","truncated":false})");
    EXPECT_EQ(written(ClipboardResponsePayload{"r1", "t", false, std::nullopt}),
              R"({"clipboardId":"r1","text":"t","truncated":false})");
    // unknown has a written form of its own, "?", so it does not disappear from the message.
    EXPECT_EQ(written(ClipboardResponsePayload{"r1", std::nullopt, false,
                                               ClipboardUnavailableReason::unknown}),
              R"({"clipboardId":"r1","reason":"?","truncated":false})");
    EXPECT_EQ(written(ClipboardAckPayload{"c1", true, std::nullopt}),
              R"({"clipboardId":"c1","ok":true})");
    EXPECT_EQ(written(ClipboardAckPayload{"c1", false, ClipboardAckReason::unsupportedContent}),
              R"({"clipboardId":"c1","ok":false,"reason":"unsupported_content"})");
}

TEST(ClipboardMessages, RoundTrips) {
    const ClipboardPushPayload push{"c", "texto", true, false, true};
    EXPECT_EQ(readPayload<ClipboardPushPayload>(written(push)), push);
    const ClipboardResponsePayload response{"c", "t", true, std::nullopt};
    EXPECT_EQ(readPayload<ClipboardResponsePayload>(written(response)), response);
    const ClipboardResponsePayload refusal{"c", std::nullopt, false,
                                           ClipboardUnavailableReason::denied};
    EXPECT_EQ(readPayload<ClipboardResponsePayload>(written(refusal)), refusal);
    // Goes through the whole list of acknowledgement reasons, so one added to it later is covered
    // too.
    for (const auto reason : allCases<ClipboardAckReason>()) {
        const ClipboardAckPayload ack{"c", false, reason};
        EXPECT_EQ(readPayload<ClipboardAckPayload>(written(ack)), ack);
    }
}

TEST(ClipboardMessages, PushFlagsDefaultToFalse) {
    // An absent flag and a null one both read as false, and the member "extra", which the payload
    // does not know, is skipped.
    for (const char* text : {R"({"clipboardId":"c","text":"t"})",
                             R"({"clipboardId":"c","text":"t","truncated":null,"manual":null,)"
                             R"("sensitive":null,"extra":[1]})"}) {
        EXPECT_EQ(readPayload<ClipboardPushPayload>(text),
                  (ClipboardPushPayload{"c", "t", false, false, false}))
            << text;
    }
}

TEST(ClipboardMessages, ReasonsReadByTheirOwnRules) {
    struct AckCase {
        const char* reason;  // JSON text of the member, nullptr to leave it out
        std::optional<ClipboardAckReason> expected;
    };
    // An acknowledgement's reason is read leniently: an unknown word, a number or an object all
    // become failed. Only null or a missing member leaves it without a value.
    for (const auto& c : std::vector<AckCase>{{R"("too_large")", ClipboardAckReason::tooLarge},
                                              {R"("later")", ClipboardAckReason::failed},
                                              {"5", ClipboardAckReason::failed},
                                              {"{}", ClipboardAckReason::failed},
                                              {"null", std::nullopt},
                                              {nullptr, std::nullopt}}) {
        std::string text = R"({"clipboardId":"c","ok":false)";
        if (c.reason)
            text += std::string(R"(,"reason":)") + c.reason;
        text += "}";
        EXPECT_EQ(readPayload<ClipboardAckPayload>(text).reason, c.expected) << text;
    }

    // The argument is pasted in as JSON text, so "5" gives a number, while a string has to bring
    // its own quotes.
    const auto response = [](const char* reason) {
        return std::string(R"({"clipboardId":"c","reason":)") + reason + "}";
    };
    // A response maps an unknown word to unknown, but refuses a value of the wrong type, such as
    // 5, where an acknowledgement would read failed.
    EXPECT_EQ(readPayload<ClipboardResponsePayload>(response(R"("later")")).reason,
              ClipboardUnavailableReason::unknown);
    EXPECT_EQ(readPayload<ClipboardResponsePayload>(response(R"("unsupported_content")")).reason,
              ClipboardUnavailableReason::unsupportedContent);
    EXPECT_EQ(readPayload<ClipboardResponsePayload>(response("null")).reason, std::nullopt);
    EXPECT_THAT(readFailure<ClipboardResponsePayload>(response("5")),
                ::testing::HasSubstr("reason"));

    // The plain conversion stays strict: "later" gives nothing, so the fallback to failed is added
    // when the payload is read.
    EXPECT_EQ(json::enumFromString<ClipboardAckReason>("too_large"), ClipboardAckReason::tooLarge);
    EXPECT_EQ(json::enumFromString<ClipboardAckReason>("later"), std::nullopt);
    // Fixes both the content and the order of the list that the round trip above goes through.
    EXPECT_EQ(allCases<ClipboardAckReason>(),
              (std::array{ClipboardAckReason::denied, ClipboardAckReason::tooLarge,
                          ClipboardAckReason::unsupportedContent, ClipboardAckReason::failed}));
}

TEST(ClipboardMessages, Refusals) {
    // Each text is paired with the member its failure message has to name. The flag manual may be
    // absent or null, but a string in its place is refused.
    const std::vector<std::pair<const char*, std::string>> push{
        {R"({"text":"t"})", "clipboardId"},
        {R"({"clipboardId":"c"})", "text"},
        {R"({"clipboardId":"c","text":5})", "text"},
        {R"({"clipboardId":"c","text":"t","manual":"yes"})", "manual"},
    };
    for (const auto& [text, key] : push)
        EXPECT_THAT(readFailure<ClipboardPushPayload>(text), ::testing::HasSubstr(key)) << text;
    // Unlike the flags of a push, ok has no default: missing, null and the number 1 are all
    // refused.
    for (const char* text : {R"({"clipboardId":"c"})", R"({"clipboardId":"c","ok":null})",
                             R"({"clipboardId":"c","ok":1})"}) {
        EXPECT_THAT(readFailure<ClipboardAckPayload>(text), ::testing::HasSubstr("ok")) << text;
    }
    // In these last two only the failure counts, not its wording: an array where an object
    // belongs, and a text that is a boolean.
    EXPECT_NE(readFailure<ClipboardRequestPayload>("[]"), "");
    EXPECT_NE(readFailure<ClipboardResponsePayload>(R"({"clipboardId":"c","text":false})"), "");
}

}  // namespace
