// The tablet's "screen.hello" and our "screen.session" / "screen.state":
// strict reading, each record's checks in order, and what we write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "QuorvelineCore/screen/screen_hello.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineCore/screen/screen_session_messages.h"
#include "python_json_check.h"

using namespace quorveline;
using json::Json;
using ::testing::StartsWith;

namespace {

// Four bytes in UTF-8 and one code point, so only a count in UTF-16 units gives 2. With the
// 32-unit limit on `app`, 31 letters plus this make 33 and fail, while 30 plus this make 32 and
// pass; counting code points would let the first through as 32.
const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units

// Repeats whole pieces, so a multi-byte character is never cut: 64 times `astral` is 128 units,
// the longest model accepted.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// One row for any of the three record types below. A null `edit` leaves the base document as it
// is.
struct HelloCase {
    const char* what;
    // Edits the valid base document, or gives a raw text in `raw`.
    std::function<void(Json&)> edit;
    std::string expected;  // "" reads; ends in ": " when only the prefix is fixed
    // Takes the place of the edited document when not empty. It is needed where the spelling of a
    // number matters, as in 1e0, which a dumped document would not reproduce.
    std::string raw = {};
};

// Each row starts from its own copy of the base, so edits do not add up. Only ScreenJSON::Error is
// caught; its message is compared whole, or by its beginning when the expected text ends in ": ",
// because the rest of such a message is not fixed.
template <typename T>
void expectCases(const Json& base, const std::vector<HelloCase>& cases) {
    for (const auto& c : cases) {
        Json document = base;
        if (c.edit)
            c.edit(document);
        const std::string text = c.raw.empty() ? document.dump() : c.raw;
        std::string got;
        try {
            (void)ScreenJSON::decode<T>(text);
        } catch (const ScreenJSON::Error& e) {
            got = e.message();
        }
        if (c.expected.ends_with(": "))
            EXPECT_THAT(got, StartsWith(c.expected)) << c.what;
        else
            EXPECT_EQ(got, c.expected) << c.what;
    }
}

Json decoder(const std::string& mime = "video/avc", const std::string& name = "c2.dec") {
    return {{"mime", mime},       {"name", name}, {"hw", true},
            {"lowLatency", true}, {"ok60", true}, {"ok120", false}};
}

// The parameters are Json and not numbers so that a row can pass a fraction such as 2560.5 where
// an integer belongs, and have it reach the reader unchanged.
Json mode(Json w = 2560, Json h = 1600, Json hz = 60.0) {
    return {{"id", 1}, {"w", w}, {"h", h}, {"hz", hz}};
}

// Holds only the required members, apart from which "modes", "window", the millimetre sizes and
// the like may be absent. Each row edits this document, so a failure comes from the edit alone.
Json validHello() {
    return {{"proto", 1},
            {"mode", "extend"},
            {"app", "Quorveline Tela 2.1"},
            {"model", "Tab S9"},
            {"sdk", 34},
            {"transport", "usb"},
            {"widthPx", 2560},
            {"heightPx", 1600},
            {"refreshHz", 120},
            {"orientation", "landscape"},
            {"decoders", Json::array({decoder()})},
            {"touch", {{"pen", true}, {"maxPointers", 10}}}};
}

// Rows with several faults fix the order in which they are reported: fractions in integer members
// first, then the record's own checks from `proto` onwards.
TEST(ScreenHello, ChecksInOrderFirstFailureWins) {
    // The trailing ": " makes expectCases compare only this beginning.
    const std::string unreadable = "payload ilegível: ";
    expectCases<ScreenHelloPayload>(
        validHello(),
        {
            {"valid", nullptr, ""},
            {"every optional member",
             [](Json& j) {
                 j["widthMm"] = 250;
                 j["heightMm"] = 160;
                 j["densityDpi"] = 320;
                 // A floating-point member takes a whole number as well as a fraction, unlike the
                 // integer members, which refuse even 34.0.
                 j["xdpi"] = 320;
                 j["ydpi"] = 319.5;
                 j["maxRefreshHz"] = 120.0;
                 j["vsyncNs"] = 8333333;
                 j["modes"] = Json::array({mode(), mode(1280, 800, 120)});
                 // Digits, a lower-case x and digits. Later rows refuse a side of six digits
                 // (123456x1) and accept one of five (1x99999).
                 j["window"] = "1920x1080";
             },
             ""},
            {"extra member ignored", [](Json& j) { j["extra"] = 1; }, ""},
            // strict reading comes before every record check
            {"fractional sdk before fractional widthPx, before proto 0",
             [](Json& j) {
                 j["proto"] = 0;
                 // Refused for the way it is written, though its value is whole. It is reported
                 // ahead of both the fraction in widthPx and the bad proto.
                 j["sdk"] = 34.0;
                 j["widthPx"] = 2560.5;
             },
             "inteiro com parte fracionária em sdk"},
            {"exponent", [](Json& j) { j.erase("proto"); },
             "inteiro com parte fracionária em proto", R"({"proto":1e0})"},
            {"fractional mode width",
             [](Json& j) {
                 // The valid first mode shows that every element is read. The path in the message
                 // names the array as "modes[]", without an index.
                 j["modes"] = Json::array({mode(), mode(2560.5)});
             },
             "inteiro com parte fracionária em modes[].w"},
            {"null window", [](Json& j) { j["window"] = nullptr; },
             "window não pode ser null (ausente, sim)"},
            {"proto missing", [](Json& j) { j.erase("proto"); }, unreadable},
            {"proto as text", [](Json& j) { j["proto"] = "1"; }, unreadable},
            {"pen missing", [](Json& j) { j["touch"].erase("pen"); }, unreadable},
            {"orientation outside", [](Json& j) { j["orientation"] = "upside-down"; }, unreadable},
            {"transport outside", [](Json& j) { j["transport"] = "bluetooth"; }, unreadable},
            // the record's own checks, in order
            {"proto 0 before a long app",
             [](Json& j) {
                 // Two faults in one document; the message must name proto, which is checked
                 // first.
                 j["proto"] = 0;
                 j["app"] = std::string(33, 'a');
             },
             "proto precisa ser positivo"},
            {"proto 2 passes", [](Json& j) { j["proto"] = 2; }, ""},
            {"app of 32", [](Json& j) { j["app"] = std::string(32, 'a'); }, ""},
            {"app of 33", [](Json& j) { j["app"] = std::string(33, 'a'); }, "app longo demais"},
            {"app of 31 + astral counts 33",
             [](Json& j) { j["app"] = std::string(31, 'a') + astral; }, "app longo demais"},
            {"app of 30 + astral counts 32",
             [](Json& j) { j["app"] = std::string(30, 'a') + astral; }, ""},
            {"model of 128 units", [](Json& j) { j["model"] = repeat(astral, 64); }, ""},
            {"model of 130 units", [](Json& j) { j["model"] = repeat(astral, 65); },
             "model longo demais"},
            {"sdk 0", [](Json& j) { j["sdk"] = 0; }, ""},
            {"sdk -1", [](Json& j) { j["sdk"] = -1; }, "sdk negativo"},
            {"heightPx 0", [](Json& j) { j["heightPx"] = 0; },
             "widthPx/heightPx precisam ser positivos"},
            {"widthMm and heightMm 0",
             [](Json& j) {
                 // Each physical size is checked on its own and the width comes first. The pixel
                 // sizes share one message for both.
                 j["widthMm"] = 0;
                 j["heightMm"] = 0;
             },
             "widthMm precisa ser positivo"},
            {"vsyncNs 0", [](Json& j) { j["vsyncNs"] = 0; }, "vsyncNs precisa ser positivo"},
            {"refreshHz 0 and negative pass",
             [](Json& j) {
                 // The rates have no lower bound, so zero and negative values are accepted; a
                 // refreshHz that is not finite is refused in a later test.
                 j["refreshHz"] = 0;
                 j["maxRefreshHz"] = -1;
             },
             ""},
            {"64 modes",
             [](Json& j) {
                 // The base has no modes, so the array is created first. 64 is the largest count
                 // accepted, and one more is refused.
                 j["modes"] = Json::array();
                 for (int i = 0; i < 64; ++i)
                     j["modes"].push_back(mode());
             },
             ""},
            {"65 modes",
             [](Json& j) {
                 j["modes"] = Json::array();
                 for (int i = 0; i < 65; ++i)
                     j["modes"].push_back(mode());
             },
             "modes demais"},
            {"mode id negative",
             [](Json& j) {
                 Json m = mode();
                 // A mode's id may be any integer, negative ones included; its sizes must be
                 // positive.
                 m["id"] = -4;
                 j["modes"] = {m};
             },
             ""},
            {"mode w 0",
             [](Json& j) {
                 // The invalid mode comes second, so checking only the first would miss it.
                 j["modes"] = Json::array({mode(), mode(0)});
             },
             "modo inválido"},
            {"window 1920X1080", [](Json& j) { j["window"] = "1920X1080"; }, "window inválida"},
            {"window 1920x", [](Json& j) { j["window"] = "1920x"; }, "window inválida"},
            {"window 123456x1", [](Json& j) { j["window"] = "123456x1"; }, "window inválida"},
            {"window with blanks", [](Json& j) { j["window"] = "1920 x 1080"; }, "window inválida"},
            {"window 1x99999", [](Json& j) { j["window"] = "1x99999"; }, ""},
            {"no decoders", [](Json& j) { j["decoders"] = Json::array(); }, ""},
            {"8 decoders",
             [](Json& j) {
                 // Empties the array first, because the base already holds one decoder that would
                 // otherwise count towards the limit of 8.
                 j["decoders"] = Json::array();
                 for (int i = 0; i < 8; ++i)
                     j["decoders"].push_back(decoder());
             },
             ""},
            {"9 decoders",
             [](Json& j) {
                 j["decoders"] = Json::array();
                 for (int i = 0; i < 9; ++i)
                     j["decoders"].push_back(decoder());
             },
             "decoders demais"},
            {"decoder with empty name", [](Json& j) { j["decoders"] = {decoder("video/avc", "")}; },
             "decoder inválido"},
            {"decoder mime of 65", [](Json& j) { j["decoders"] = {decoder(std::string(65, 'v'))}; },
             "decoder inválido"},
            {"maxPointers 0",
             [](Json& j) {
                 // No touch and no pen is a legal description; only a negative pointer count is
                 // refused.
                 j["touch"]["maxPointers"] = 0;
                 j["touch"]["pen"] = false;
             },
             ""},
            {"maxPointers -1", [](Json& j) { j["touch"]["maxPointers"] = -1; },
             "maxPointers negativo"},
        });
}

TEST(ScreenSession, ChecksInOrderFirstFailureWins) {
    // The input is enabled and still gives a reason, and the document is valid: the two members
    // are not checked against each other.
    const Json base = {{"proto", 1},
                       {"session", 3},
                       {"codec", "h264"},
                       {"mime", "video/avc"},
                       {"width", 2560},
                       {"height", 1600},
                       {"fps", 60},
                       {"bitrateKbps", 20000},
                       {"mode", "extend"},
                       {"refresh", "idr"},
                       {"content", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                       {"input", {{"enabled", true}, {"reason", "disabled"}}}};
    // One message serves the numeric members, so it does not tell which of them was wrong.
    const std::string range = "campo numérico da session fora da faixa";
    expectCases<ScreenSessionPayload>(
        base,
        {
            {"valid", nullptr, ""},
            {"content larger than the picture", [](Json& j) { j["content"]["w"] = 99999; }, ""},
            {"fps 0 before bad content",
             [](Json& j) {
                 // Both members are wrong, and the numeric range must be reported before the
                 // content rectangle.
                 j["fps"] = 0;
                 j["content"]["x"] = -1;
             },
             range},
            {"bitrate negative", [](Json& j) { j["bitrateKbps"] = -1; }, range},
            {"session 0", [](Json& j) { j["session"] = 0; }, range},
            {"content x -1", [](Json& j) { j["content"]["x"] = -1; }, "content inválido"},
            {"content w 0", [](Json& j) { j["content"]["w"] = 0; }, "content inválido"},
            {"fractional content w", [](Json& j) { j["content"]["w"] = 1.5; },
             "inteiro com parte fracionária em content.w"},
            {"null reason", [](Json& j) { j["input"]["reason"] = nullptr; },
             "input.reason não pode ser null (ausente, sim)"},
            {"input without reason",
             [](Json& j) {
                 // Leaving the reason out is allowed, while writing it as null is refused with its
                 // own message.
                 j["input"] = {{"enabled", false}};
             },
             ""},
            {"null input", [](Json& j) { j["input"] = nullptr; }, "payload ilegível: "},
            {"input missing", [](Json& j) { j.erase("input"); }, "payload ilegível: "},
            {"codec is a mime", [](Json& j) { j["codec"] = "video/avc"; }, "payload ilegível: "},
            {"refresh outside", [](Json& j) { j["refresh"] = "sometimes"; }, "payload ilegível: "},
        });
}

TEST(ScreenState, ChecksDetailAndNulls) {
    // Only `state` is required here. As `input` is optional, null gets the message for optional
    // members, whereas the session, where it is required, reports it as unreadable. The detail is
    // limited to 512 UTF-16 units, so 511 letters plus `astral` make 513 and fail.
    const Json base = {{"state", "streaming"}};
    expectCases<ScreenStatePayload>(
        base,
        {
            {"bare", nullptr, ""},
            {"every state", [](Json& j) { j["state"] = "needs-screen-recording"; }, ""},
            {"state outside", [](Json& j) { j["state"] = "sleeping"; }, "payload ilegível: "},
            {"null input", [](Json& j) { j["input"] = nullptr; },
             "input não pode ser null (ausente, sim)"},
            {"null reason",
             [](Json& j) {
                 j["input"] = {{"enabled", false}, {"reason", nullptr}};
             },
             "input.reason não pode ser null (ausente, sim)"},
            {"null detail", [](Json& j) { j["detail"] = nullptr; },
             "detail não pode ser null (ausente, sim)"},
            {"detail of 512", [](Json& j) { j["detail"] = std::string(512, 'd'); }, ""},
            {"detail of 513", [](Json& j) { j["detail"] = std::string(513, 'd'); },
             "detail longo demais"},
            {"detail of 511 + astral",
             [](Json& j) { j["detail"] = std::string(511, 'd') + astral; }, "detail longo demais"},
        });
}

TEST(ScreenMessages, WriteSortedKeysWithoutAbsentMembersAndReadBack) {
    // Starting from a decoded document gives a valid record, with members that were not in the
    // text left unset.
    ScreenHelloPayload hello = ScreenJSON::decode<ScreenHelloPayload>(validHello().dump());
    // 59.94 has no exact binary form, so the comparison after reading back also shows that the
    // writer keeps enough digits.
    hello.modes = std::vector{ScreenDisplayMode{7, 800, 600, 59.94}};
    hello.xdpi = 320;
    // The values are given by position, and many neighbours are plain integers: swapping two of
    // them would still compile. The content leaves 60 lines above the picture and 1080 - 60 - 960
    // = 60 below it.
    const ScreenSessionPayload session{1,
                                       4,
                                       ScreenCodec::h264,
                                       ScreenMime::avc,
                                       1920,
                                       1080,
                                       60,
                                       12000,
                                       ScreenMode::mirror,
                                       ScreenRefresh::idr,
                                       {0, 60, 1920, 960},
                                       {false, ScreenInputOffReason::accessibility}};
    // The reason and the detail are left empty, which must drop both keys from the text.
    const ScreenStatePayload state{ScreenStateName::macLocked, ScreenInputState{true, {}}, {}};

    const auto helloText = testsupport::asText(ScreenJSON::encode(hello));
    const auto sessionText = testsupport::asText(ScreenJSON::encode(session));
    const auto stateText = testsupport::asText(ScreenJSON::encode(state));
    testsupport::expectPythonCanonical({helloText, sessionText, stateText});
    EXPECT_EQ(stateText, R"({"input":{"enabled":true},"state":"mac-locked"})");
    // The window was never set. It must be missing and not written as null, since the reader
    // refuses a null window.
    EXPECT_EQ(helloText.find("window"), std::string::npos);
    EXPECT_NE(sessionText.find(R"("mime":"video/avc")"), std::string::npos);
    EXPECT_NE(sessionText.find(R"("reason":"accessibility")"), std::string::npos);

    // Reading goes through the same strict checks, so this shows that the writer never puts a
    // fraction into an integer member or a null into an optional one for these records.
    EXPECT_EQ(ScreenJSON::decode<ScreenHelloPayload>(helloText), hello);
    EXPECT_EQ(ScreenJSON::decode<ScreenSessionPayload>(sessionText), session);
    EXPECT_EQ(ScreenJSON::decode<ScreenStatePayload>(stateText), state);
}

TEST(ScreenHello, RefusesNonFiniteNumbers) {
    // JSON text cannot carry them; a record built in code can.
    auto hello = ScreenJSON::decode<ScreenHelloPayload>(validHello().dump());
    hello.refreshHz = std::numeric_limits<double>::quiet_NaN();
    // validate is called directly, because changing a decoded record in code does not run the
    // checks again.
    EXPECT_THROW(hello.validate(), ScreenJSON::Error);
    // Restored so that the mode below is the only fault left. Its sizes are valid, so the message
    // must come from the infinite rate.
    hello.refreshHz = 60;
    hello.modes = std::vector{ScreenDisplayMode{1, 2, 2, std::numeric_limits<double>::infinity()}};
    try {
        hello.validate();
        // Reached only when validate accepts the record; without it the test would pass silently,
        // as the catch block would never run.
        ADD_FAILURE();
    } catch (const ScreenJSON::Error& e) {
        EXPECT_EQ(e.message(), "modo inválido");
    }
    // Removes the bad mode, which could otherwise be the fault reported in place of ydpi.
    hello.modes.reset();
    hello.ydpi = -std::numeric_limits<double>::infinity();
    try {
        hello.validate();
        ADD_FAILURE();
    } catch (const ScreenJSON::Error& e) {
        EXPECT_EQ(e.message(), "número não finito");
    }
}

TEST(ScreenHello, LogSummaryEscapesTheModel) {
    auto hello = ScreenJSON::decode<ScreenHelloPayload>(validHello().dump());
    // The escape character followed by [2J clears a terminal. The hex escape ends at the bracket
    // because that is not a hex digit.
    hello.model = "Tab\x1b[2J";
    // The control character is written out as visible text, so a name sent by the tablet cannot
    // steer the terminal that shows the log. The rate is a double yet prints without decimals when
    // whole.
    EXPECT_EQ(hello.describeForLog(), "Tab\\u{1B}[2J 2560x1600 120Hz extend usb sdk 34");
}

}  // namespace
