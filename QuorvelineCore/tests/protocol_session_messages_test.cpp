/*
 * Checks the messages that open and describe a session: hello and its answer, errors, pairing, and
 * device state, along with the capability table they draw on. Most tests build a complete message,
 * read it with receive, compare it with a value built by hand, then change one member at a time to
 * see whether isMalformed reports it. expectPresenceRules takes the complete message with the
 * members that are required and those that may be absent. Unknown capabilities and platforms are
 * tolerated, while unknown roles, directions and error codes are refused.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/device_state_message.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/protocol/peer_display_name.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/tests/protocol_payload_check.h"

using namespace quorveline;
using json::Json;
using quorveline::testsupport::expectPresenceRules;
using quorveline::testsupport::isMalformed;
using quorveline::testsupport::receive;

namespace {

// Lets the tests give PairResultPayload::failure an enumeration; its wire texts come from the
// EnumStrings specialization below.
enum class Refusal { windowClosed, tooManyAttempts };

// Holds every member, optional ones included, so that tests can replace or check any of them
// starting from a message that reads well.
Json fullHello() {
    return Json::parse(R"({
        "versions": [1, 2], "role": "bulk", "deviceId": "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
        "displayName": "Telefone da Ana", "platform": "android", "appVersion": "2.3.1",
        "capabilities": ["files.receive", "drag"], "bulkToken": "tok", "direction": "download",
        "screenToken": "scr"})");
}

}  // namespace

// Has to stand outside the unnamed namespace, because a specialization must be declared in a
// namespace that encloses its template. It also has to come before the first use of failure with a
// Refusal.
template <>
struct quorveline::json::EnumStrings<Refusal> {
    static constexpr std::array<std::pair<Refusal, std::string_view>, 2> values{
        {{Refusal::windowClosed, "window_closed"},
         {Refusal::tooManyAttempts, "too_many_attempts"}}};
};

TEST(Capability, SupportedListAndHostSpecificFeatures) {
    std::vector<std::string> supported;
    for (auto c : supportedCapabilities())
        supported.emplace_back(json::enumToString(c));
    // Compared as a vector, so the order of the supported list is fixed too, not just its members.
    EXPECT_EQ(supported,
              (std::vector<std::string>{"files.receive", "files.send", "mirror.screen",
                                        "clipboard.read", "clipboard.write", "command.open_url",
                                        "command.send_text", "command.notify"}));

    std::set<std::string> hostSpecific;
    std::set<std::string_view> seen;
    for (const auto& [c, s] : json::EnumStrings<Capability>::values) {
        // insert reports false for a text already seen. Two capabilities sharing one text could
        // not be told apart when read.
        EXPECT_TRUE(seen.insert(s).second) << s;
        if (isHostSpecific(c))
            hostSpecific.emplace(s);
    }
    EXPECT_EQ(hostSpecific,
              (std::set<std::string>{"notification.mirror", "screen.host", "screen.client",
                                     "clipboard.manual", "clipboard.image", "drag", "drag.edges",
                                     "drag.computer", "drag.color"}));
}

TEST(HelloPayload, CapabilitiesAndPlatformReadLeniently) {
    Json hello = fullHello();
    // Unknown entries don't fail the message and aren't dropped: three go in and three come out,
    // with the unknown ones keeping their places.
    hello["capabilities"] = {"files.receive", "teleport.v9", "?"};
    hello["platform"] = "beos";
    const auto read = receive<HelloPayload>(hello);
    EXPECT_EQ(read.capabilities,
              (std::vector<Capability>{Capability::filesReceive, Capability::unknown,
                                       Capability::unknown}));
    EXPECT_EQ(read.platform, Platform::unknown);
    // Unknown features are written back as "?".
    EXPECT_EQ(read.toJson()["capabilities"], Json::parse(R"(["files.receive","?","?"])"));
}

TEST(HelloPayload, MembersRoleAndDirectionAreStrict) {
    // The first list names the members a hello can't do without, the second those it may omit.
    expectPresenceRules<HelloPayload>(
        fullHello(),
        {"versions", "role", "deviceId", "displayName", "platform", "appVersion", "capabilities"},
        {"bulkToken", "direction", "screenToken"});

    const auto read = receive<HelloPayload>(fullHello());
    EXPECT_EQ(read, (HelloPayload{{1, 2},
                                  ChannelRole::bulk,
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                  "Telefone da Ana",
                                  Platform::android,
                                  "2.3.1",
                                  {Capability::filesReceive, Capability::drag},
                                  "tok",
                                  BulkDirection::download,
                                  "scr"}));
    // Writing the value and reading it again must lose nothing, optional members included.
    EXPECT_EQ(receive<HelloPayload>(read.toJson()), read);

    // Each pair replaces one member of a hello that is otherwise accepted, so only that value can
    // cause the refusal. "Control" shows that case counts. Capabilities tolerate unknown words but
    // not wrong types: a number in the list, or a bare string in place of the list, is malformed.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, Json>>{{"role", "relay"},
                                                   {"role", "Control"},
                                                   {"direction", "sideways"},
                                                   {"versions", Json::parse(R"(["1"])")},
                                                   {"versions", 1},
                                                   {"capabilities", Json::parse("[1]")},
                                                   {"capabilities", "files.receive"},
                                                   {"platform", 3},
                                                   {"bulkToken", 5}}) {
        Json hello = fullHello();
        hello[key] = value;
        EXPECT_TRUE(isMalformed<HelloPayload>(hello)) << key << " = " << value.dump();
    }
}

TEST(HelloAckPayload, RoundTripAndPresence) {
    const HelloAckPayload ack{1,
                              "0e5b3c1a-8f1d-4a51-9a57-2c1f3e9d0b7a",
                              "MACDEVICEIDABCDEFGHIJKLMNO",
                              "Mesa",
                              Platform::macos,
                              "1.0",
                              supportedCapabilities(),
                              true};
    EXPECT_EQ(receive<HelloAckPayload>(ack.toJson()), ack);
    // The empty second list means that no member of the answer is optional.
    expectPresenceRules<HelloAckPayload>(ack.toJson(),
                                         {"version", "sessionId", "deviceId", "displayName",
                                          "platform", "appVersion", "capabilities", "trusted"},
                                         {});
}

TEST(ErrorPayload, EveryCodeRoundTripsAndUnknownCodesAreMalformed) {
    // Walks the table itself, so a code added there is checked here without a new case.
    for (const auto& [code, text] : json::EnumStrings<ErrorCode>::values) {
        const ErrorPayload error{code, "aparelho não pareado", true};
        EXPECT_EQ(error.toJson()["code"], std::string(text));
        EXPECT_EQ(receive<ErrorPayload>(error.toJson()), error);
    }
    // The wire text is "internal", which differs from the enumerator's name; "internal_error" is
    // among the refused codes below.
    EXPECT_EQ(json::enumToString(ErrorCode::internalError), "internal");
    // Pins the size of the table, so adding or removing a code also means changing this number.
    EXPECT_EQ(json::EnumStrings<ErrorCode>::values.size(), 10u);

    const Json error = {{"code", "malformed"}, {"message", "x"}, {"retryable", false}};
    expectPresenceRules<ErrorPayload>(error, {"code", "message", "retryable"}, {});
    // Codes must match the table exactly: no enumerator names, no other case, no empty text.
    for (const char* code : {"teapot", "internal_error", "MALFORMED", ""}) {
        Json bad = error;
        bad["code"] = code;
        EXPECT_TRUE(isMalformed<ErrorPayload>(bad)) << code;
    }
}

TEST(PairingPayloads, RequestAndInvitePresence) {
    const PairRequestPayload request{"DEVICEID",
                                     "Tablet",
                                     Platform::ios,
                                     "3.0",
                                     {Capability::clipboardRead},
                                     std::string(43, 'f'),
                                     std::string(43, 'p')};
    EXPECT_EQ(receive<PairRequestPayload>(request.toJson()), request);
    // A pairing request has no optional members. The invite below carries the same ones except the
    // proof.
    expectPresenceRules<PairRequestPayload>(request.toJson(),
                                            {"deviceId", "displayName", "platform", "appVersion",
                                             "capabilities", "fingerprint", "proof"},
                                            {});

    const PairInvitePayload invite{
        "DEVICEID", "Mesa", Platform::macos, "1.0", supportedCapabilities(), std::string(43, 'f')};
    EXPECT_EQ(receive<PairInvitePayload>(invite.toJson()), invite);
    expectPresenceRules<PairInvitePayload>(
        invite.toJson(),
        {"deviceId", "displayName", "platform", "appVersion", "capabilities", "fingerprint"}, {});
}

TEST(PairingPayloads, ResultShapes) {
    // The enumerator is turned into its wire text through EnumStrings, so tooManyAttempts becomes
    // "too_many_attempts". A failure writes only ok and reason, with none of the device's details.
    const auto failure = PairResultPayload::failure(Refusal::tooManyAttempts);
    EXPECT_EQ(failure.toJson(), Json::parse(R"({"ok":false,"reason":"too_many_attempts"})"));
    // Passing the text directly or the matching enumerator must give equal values.
    EXPECT_EQ(PairResultPayload::failure("window_closed"),
              PairResultPayload::failure(Refusal::windowClosed));

    const auto success = PairResultPayload::success("MAC", "Mesa", Platform::macos, "1.0",
                                                    {Capability::filesSend, Capability::drag});
    // Parsed values are compared, so the line break inside the literal has no effect. A success
    // carries no reason.
    EXPECT_EQ(success.toJson(), Json::parse(R"({"ok":true,"deviceId":"MAC","displayName":"Mesa",
        "platform":"macos","appVersion":"1.0","capabilities":["files.send","drag"]})"));
    EXPECT_EQ(receive<PairResultPayload>(success.toJson()), success);

    // Reasons are free text on reading.
    Json all = success.toJson();
    // Adds a reason to a success only to have every member present for the presence check. Just ok
    // is required, since successes and failures fill different members.
    all["reason"] = "something new";
    expectPresenceRules<PairResultPayload>(
        all, {"ok"},
        {"deviceId", "displayName", "platform", "appVersion", "capabilities", "reason"});
    EXPECT_EQ(receive<PairResultPayload>(all).reason, "something new");
}

TEST(DeviceStatePayload, OptionalStateIsPassedOnUnchanged) {
    const Json full = Json::parse(R"({"displayName":"Pixel","platform":"android",
        "appVersion":"2.0","batteryLevel":-1,"isCharging":true,"networkName":"Casa 5G"})");
    // A battery level of -1 is neither refused nor cleared; whoever uses the value has to expect
    // it.
    EXPECT_EQ(receive<DeviceStatePayload>(full),
              (DeviceStatePayload{"Pixel", Platform::android, "2.0", -1, true, "Casa 5G"}));
    expectPresenceRules<DeviceStatePayload>(full, {"displayName", "platform", "appVersion"},
                                            {"batteryLevel", "isCharging", "networkName"});
    // Empty optionals are left out when written, not sent as null.
    const DeviceStatePayload bare{"Pixel", Platform::android, "2.0", {}, {}, {}};
    EXPECT_EQ(bare.toJson(),
              Json::parse(R"({"displayName":"Pixel","platform":"android","appVersion":"2.0"})"));
    for (const char* bad : {R"({"batteryLevel":0.5})", R"({"isCharging":1})"}) {
        Json j = full;
        // update overwrites just the one member, so the rest of the message stays valid. A
        // fraction is no battery level, and 1 does not pass for true.
        j.update(Json::parse(bad));
        EXPECT_TRUE(isMalformed<DeviceStatePayload>(j)) << bad;
    }
}

TEST(PeerDisplayName, EveryDecodedNameIsCutToItsDisplayLength) {
    // 109 bytes, then letters of two bytes: the one the limit falls inside
    // is left out whole.
    std::string longName = "Telefone " + std::string(100, 'a');
    for (int i = 0; i < 500; ++i)
        longName += "é";
    // Letter boundaries fall at 109, 111, 113 and so on, always odd. With an even limit inside the
    // run, the last whole letter ends one byte before it. A change of the limit to an odd number,
    // or of the prefix's length, would make this expected value wrong.
    const std::string cut = longName.substr(0, maxPeerDisplayNameBytes - 1);
    // A name of exactly the limit must stay whole, which catches a cut that starts one byte too
    // early.
    const std::string exact(maxPeerDisplayNameBytes, 'x');
    // Takes the payload by value, so the base messages below stay unchanged from one name to the
    // next.
    const auto named = [](Json payload, const std::string& name) {
        payload["displayName"] = name;
        return payload;
    };
    const Json hello = fullHello();
    const Json invite =
        PairInvitePayload{"D", "n", Platform::macos, "1.0", {}, std::string(43, 'f')}.toJson();
    const Json request =
        PairRequestPayload{"D", "n", Platform::android, "1", {}, "f", "p"}.toJson();
    const Json result = PairResultPayload::success("D", "n", Platform::macos, "1.0", {}).toJson();
    const Json state = DeviceStatePayload{"n", Platform::android, "2.0", {}, {}, {}}.toJson();
    // Both names go through each message type below, because each one has to apply the limit in
    // its own reading.
    for (const auto& [name, expected] :
         std::vector<std::pair<std::string, std::string>>{{longName, cut}, {exact, exact}}) {
        EXPECT_EQ(receive<HelloPayload>(named(hello, name)).displayName, expected);
        EXPECT_EQ(receive<PairInvitePayload>(named(invite, name)).displayName, expected);
        EXPECT_EQ(receive<PairRequestPayload>(named(request, name)).displayName, expected);
        EXPECT_EQ(receive<PairResultPayload>(named(result, name)).displayName, expected);
        EXPECT_EQ(receive<DeviceStatePayload>(named(state, name)).displayName, expected);
    }
}
