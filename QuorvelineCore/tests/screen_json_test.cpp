/*
 * Checks the strict JSON reading of screen messages, with a probe record that lists which paths
 * must be integers and which may be absent but not null. A read looks at those paths first, then
 * runs the typed fromJson, then validate, and the first failure decides the message. Two helpers
 * turn that message into a string, so tables of cases can compare texts. The later tests read
 * payloads out of a control envelope and check the encoded form.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/screen/screen_json.h"

using namespace quorveline;
using ::testing::StartsWith;

namespace {

// A record shaped like the screen channel's larger messages: an array of
// nested records, a required nested record with an optional member, optional
// scalars and a floating-point member. It exercises every kind of path.
struct ScreenProbe {
    struct Mode {
        std::int64_t w = 0;
        double hz = 0;
        friend bool operator==(const Mode&, const Mode&) = default;
        json::Json toJson() const { return {{"w", w}, {"hz", hz}}; }
        static Mode fromJson(const json::Json& j) {
            // Only w is in integerPaths. hz is a plain double, so 60 and 90.5 both read.
            return {json::required<std::int64_t>(j, "w"), json::required<double>(j, "hz")};
        }
    };
    struct Input {
        bool enabled = false;
        std::optional<std::string> reason;
        friend bool operator==(const Input&, const Input&) = default;
        json::Json toJson() const {
            json::Json j = json::Json::object();
            json::put(j, "enabled", enabled);
            json::put(j, "reason", reason);
            return j;
        }
        static Input fromJson(const json::Json& j) {
            // An absent reason gives nullopt. A null one is stopped earlier by the path check,
            // because optionalPaths lists input.reason.
            return {json::required<bool>(j, "enabled"), json::optional<std::string>(j, "reason")};
        }
    };

    // fromJson fills this record by position in a braced list, so the order of these members must
    // match the order of the reads there.
    std::int64_t proto = 0;
    std::int64_t sdk = 0;
    std::optional<double> xdpi;
    std::optional<std::vector<Mode>> modes;
    std::optional<std::string> window;
    Input input;

    // A dot steps into an object and [] visits the elements of an array. The order is the order of
    // reporting: with both sdk and modes[].w fractional, sdk is named. input.depth has no member
    // behind it, so each good case also shows that a path missing from the text is passed over.
    static constexpr std::array<std::string_view, 4> integerPaths{"proto", "sdk", "modes[].w",
                                                                  "input.depth"};
    // These members may be left out, but writing them as null is refused with the path in the
    // message.
    static constexpr std::array<std::string_view, 4> optionalPaths{"xdpi", "modes", "window",
                                                                   "input.reason"};
    // Runs after the typed read, so it sees a complete record. It throws ScreenJSON::Error itself,
    // and its text arrives without the prefix that unreadable payloads get.
    void validate() const {
        if (proto < 1)
            throw ScreenJSON::Error("proto precisa ser >= 1");
    }

    // Empty optionals are left out by put rather than written as null, which the strict read would
    // refuse on the way back.
    json::Json toJson() const {
        json::Json j = json::Json::object();
        json::put(j, "proto", proto);
        json::put(j, "sdk", sdk);
        json::put(j, "xdpi", xdpi);
        json::put(j, "modes", modes);
        json::put(j, "window", window);
        json::put(j, "input", input);
        return j;
    }
    // Guards against arrays and null at the top level; both end up as an unreadable payload in the
    // cases below.
    static ScreenProbe fromJson(const json::Json& j) {
        if (!j.is_object())
            throw json::JsonReadError("esperado objeto");
        return {
            json::required<std::int64_t>(j, "proto"), json::required<std::int64_t>(j, "sdk"),
            json::optional<double>(j, "xdpi"),        json::optional<std::vector<Mode>>(j, "modes"),
            json::optional<std::string>(j, "window"), json::required<Input>(j, "input")};
    }
    friend bool operator==(const ScreenProbe&, const ScreenProbe&) = default;
};

// Stops the build here if the probe no longer meets the concept for screen payloads.
static_assert(ScreenJSON::ScreenPayload<ScreenProbe>);

// The failure text of a strict read, or "" when it reads.
template <typename T>
std::string jsonFailure(std::string_view text) {
    // Only ScreenJSON::Error is caught. A JsonReadError that leaked out of decode unconverted
    // would escape and fail the test.
    try {
        (void)ScreenJSON::decode<T>(text);
    } catch (const ScreenJSON::Error& e) {
        return e.message();
    }
    return "";
}

template <typename T>
std::string envelopeFailure(std::string_view raw) {
    // The parsed envelope part is left at its defaults and only the raw bytes are filled in, so
    // the result depends on the raw text alone.
    try {
        (void)ScreenJSON::payload<T>(
            ControlMessage::DecodedEnvelope{{}, Bytes(raw.begin(), raw.end())});
    } catch (const ScreenJSON::Error& e) {
        return e.message();
    }
    return "";
}

// The extra members must bring their own leading comma: ,"window":null lands between the input
// object and the closing brace. An empty argument gives the smallest valid record.
std::string probe(std::string_view members) {
    return R"({"proto":1,"sdk":34,"input":{"enabled":true})" + std::string(members) + "}";
}

// Fixed start of the message for a failed typed read. It ends in ": ", which makes the case table
// compare it as a prefix.
constexpr std::string_view unreadable = "payload ilegível: ";

TEST(ScreenJSON, StrictRules) {
    struct Case {
        std::string text;
        std::string expected;  // "" reads; ends in ": " when only the prefix is fixed
    };
    // The good cases show what is not checked: a negative w, a fractional hz, and unknown members
    // whose value is a fraction or null, since no listed path leads to them.
    const std::vector<Case> cases = {
        {probe(""), ""},
        {probe(R"(,"modes":[{"w":1280,"hz":60},{"w":-7,"hz":90.5}],"window":"1280x800")"), ""},
        {probe(R"(,"extra":1.5,"other":null)"), ""},
        // Whole numbers written with a fraction or an exponent are not integers.
        {R"({"proto":1.0,"sdk":34,"input":{"enabled":true}})",
         "inteiro com parte fracionária em proto"},
        {R"({"proto":1e0,"sdk":34,"input":{"enabled":true}})",
         "inteiro com parte fracionária em proto"},
        {probe(R"(,"modes":[{"w":1280,"hz":60},{"w":2560.5,"hz":60}])"),
         "inteiro com parte fracionária em modes[].w"},
        // The first offending path in list order wins, and integers come before nulls.
        {R"({"proto":1,"sdk":3.5,"input":{"enabled":true},"modes":[{"w":1.5,"hz":1}]})",
         "inteiro com parte fracionária em sdk"},
        {R"({"proto":1,"sdk":3.5,"input":{"enabled":true},"window":null})",
         "inteiro com parte fracionária em sdk"},
        // Present null in an optional member, at the top or nested.
        {probe(R"(,"window":null)"), "window não pode ser null (ausente, sim)"},
        {R"({"proto":1,"sdk":34,"input":{"enabled":false,"reason":null}})",
         "input.reason não pode ser null (ausente, sim)"},
        // The walk stops quietly where the tree does not go; the typed decode judges.
        {R"({"proto":1,"sdk":34,"input":null})", std::string(unreadable)},
        {R"({"proto":1,"sdk":34,"input":"x"})", std::string(unreadable)},
        {probe(R"(,"modes":{"w":1.5})"), std::string(unreadable)},
        {probe(R"(,"modes":[5,{"w":1,"hz":1}])"), std::string(unreadable)},
        // Required members, types and flags.
        {R"({"proto":null,"sdk":34,"input":{"enabled":true}})", std::string(unreadable)},
        {R"({"sdk":34,"input":{"enabled":true}})", std::string(unreadable)},
        {R"({"proto":"1","sdk":34,"input":{"enabled":true}})", std::string(unreadable)},
        {R"({"proto":1,"sdk":34,"input":{"enabled":1}})", std::string(unreadable)},
        {"[]", std::string(unreadable)},
        {"null", std::string(unreadable)},
        // Validation runs last.
        {R"({"proto":0,"sdk":34,"input":{"enabled":true}})", "proto precisa ser >= 1"},
        {R"({"proto":0,"sdk":"x","input":{"enabled":true}})", std::string(unreadable)},
        {"{", "JSON inválido: "},
    };
    for (const auto& c : cases) {
        const std::string got = jsonFailure<ScreenProbe>(c.text);
        // An empty expectation does not end in ": ", so a successful read is compared exactly and
        // cannot match some message as an empty prefix.
        if (c.expected.ends_with(": "))
            EXPECT_THAT(got, StartsWith(c.expected)) << c.text;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(ScreenJSON, ReadsValuesAsWritten) {
    const auto p = ScreenJSON::decode<ScreenProbe>(
        probe(R"(,"xdpi":320,"modes":[{"w":1280,"hz":60}],"window":"1280x800")"));
    // xdpi is written as 320 without a fraction and still reads, because the number's form matters
    // only for integerPaths.
    EXPECT_EQ(p.xdpi, 320.0);
    ASSERT_TRUE(p.modes);
    EXPECT_EQ(p.modes->at(0), (ScreenProbe::Mode{1280, 60.0}));
    EXPECT_EQ(p.window, "1280x800");
    EXPECT_TRUE(p.input.enabled);
    // The encoder's own output goes through the strict rules again, so it may not write w with a
    // fraction or an absent member as null.
    EXPECT_EQ(ScreenJSON::decode<ScreenProbe>(ScreenJSON::encode(p)), p);
}

TEST(ScreenJSON, PathSplittingDropsEmptyComponents) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(ScreenJSON::detail::splitPath("content.x"), (V{"content", "x"}));
    EXPECT_EQ(ScreenJSON::detail::splitPath(".a..b."), (V{"a", "b"}));
    // An empty path gives no components at all, not a single empty one.
    EXPECT_EQ(ScreenJSON::detail::splitPath(""), V{});
}

TEST(ScreenJSON, EnvelopePayload) {
    const std::string id = "0b6e5f0c-2f6a-4d8e-9a41-5c3e2d1f0a9b";
    EXPECT_EQ(envelopeFailure<ScreenCableHintPayload>(R"({"v":1,"type":"screen.cable_hint"})"),
              "envelope sem payload");
    // Empty text, broken JSON, a non-object and a cut-off object all get the same error as an
    // envelope that lacks the member.
    for (const char* notAnEnvelope : {"", "not json", "[1]", R"("payload")", R"({"payload":)"}) {
        EXPECT_EQ(envelopeFailure<ScreenCableHintPayload>(notAnEnvelope), "envelope sem payload")
            << notAnEnvelope;
    }
    // A null payload is present: the typed decode decides.
    EXPECT_EQ(envelopeFailure<ScreenCableHintPayload>(R"({"payload":null})"), "");
    // The same null that the cable hint accepts fails here, because this type's own read refuses
    // it.
    EXPECT_THAT(envelopeFailure<ScreenInviteResponsePayload>(R"({"payload":null})"),
                StartsWith(unreadable));
    // The checks apply to the member, not to the envelope around it.
    EXPECT_EQ(envelopeFailure<ScreenInviteResponsePayload>(R"({"ts":1.5,"payload":{"screenId":")" +
                                                           id + R"(","accepted":true}})"),
              "");
    EXPECT_EQ(envelopeFailure<ScreenInviteResponsePayload>(R"({"payload":{"screenId":")" + id +
                                                           R"(","accepted":false,"reason":null}})"),
              "reason não pode ser null (ausente, sim)");
}

TEST(ScreenJSON, ThroughTheControlEnvelope) {
    const ScreenInviteResponsePayload sent{"0B6E5F0C-2F6A-4D8E-9A41-5C3E2D1F0A9B", false,
                                           ScreenInviteDeclineReason::busy};
    const Bytes wire = ControlMessage::encode(ScreenMessageType::inviteResponse, sent, std::nullopt,
                                              ManualClock().now());
    // peek gives the envelope together with its raw bytes, and payload then reads the typed member
    // from those bytes.
    const auto decoded = ControlMessage::peek(
        std::string_view(reinterpret_cast<const char*>(wire.data()), wire.size()));
    EXPECT_EQ(decoded.envelope.type, "screen.invite_response");
    EXPECT_EQ(ScreenJSON::payload<ScreenInviteResponsePayload>(decoded), sent);
}

TEST(ScreenJSON, EncodeSortsKeysAndLeavesOutAbsentMembers) {
    // sdk stays 0 to show that a zero is still written, while empty optionals vanish. toJson puts
    // proto, sdk and then input, but the text must come out as input, proto, sdk.
    ScreenProbe p;
    p.proto = 1;
    p.input.enabled = false;
    const Bytes bytes = ScreenJSON::encode(p);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              R"({"input":{"enabled":false},"proto":1,"sdk":0})");
}

}  // namespace
