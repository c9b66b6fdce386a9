// What the server sends on its own: the session it picks, the capability a
// message needs, the limits it applies, edge colours and screen invitations.
#include <future>

#include <gtest/gtest.h>

#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "fakes/server_harness.h"

namespace quorveline {
namespace {

using json::Json;
using testing::fingerprintOf;
using testing::FramePeer;
using testing::ServerHarness;

// Checks which messages ControlServer puts on the wire, to which session and in what form. paired
// trusts a fingerprint, links it and gets its hello answered; the tests then call the server's
// send methods with the device id. sentBefore closes a batch with a marker message and returns
// what came before it, so a message that must not be sent shows up as an empty batch, with no need
// for a timeout. Frames are read by index with the hello_ack at 0, and each batch resets the list
// for the next.
struct Device {
    Bytes fingerprint;
    std::string id;
    std::shared_ptr<FramePeer> link;
};

struct ServerSends : ::testing::Test {
    static ControlServer::Config config() {
        auto c = ServerHarness::defaultConfig();
        // The server's own half of what both sides must support: screenHost lets it send screen
        // invitations, and dragColor lets a colour go to peers that announce it too.
        c.extraCapabilities = {Capability::screenHost, Capability::drag, Capability::dragColor,
                               Capability::dragComputer};
        return c;
    }

    // A paired device's control link, after its hello was answered.
    Device paired(std::uint8_t seed, std::vector<Capability> capabilities,
                  std::string appVersion = "9.9") {
        // The id comes from the fingerprint and that from the seed, so calling this twice with one
        // seed gives two links of the same device.
        Device d{fingerprintOf(seed), DeviceIdentifier::deviceId(fingerprintOf(seed)), nullptr};
        h.trust(d.fingerprint);
        d.link = h.connect(d.fingerprint);
        auto hello = ServerHarness::hello(d.fingerprint);
        hello.capabilities = std::move(capabilities);
        hello.appVersion = std::move(appVersion);
        d.link->sendFrame(FrameType::control, ServerHarness::message("session.hello", hello));
        // Reading frame 0 here puts the opening of the session before whatever the test sends
        // next.
        EXPECT_EQ(ServerHarness::received(*d.link, 0).envelope.type, "session.hello_ack");
        return d;
    }

    // The control messages the device received after its hello_ack, up to and
    // including a marker sent last: what the sends before it put on the wire.
    std::vector<Json> sentBefore(const Device& d) {
        // The marker finds its link by device id, like any other send. So d must hold the device's
        // newest trusted link, or the marker arrives elsewhere and this loop does not see it.
        h.server->requestClipboard(d.id, "marcador");
        std::vector<Json> out;
        // Starts past the hello_ack. With two messages sent, indices 1 and 2 are kept and the
        // marker at 3 ends the loop.
        for (std::size_t i = 1;; ++i) {
            const auto decoded = ServerHarness::received(*d.link, i);
            // Parsed from the raw bytes, so tests can also check that a field is absent.
            const Json message = json::parse(std::string_view(
                reinterpret_cast<const char*>(decoded.raw.data()), decoded.raw.size()));
            // The id is compared as well as the type, so that a clipboard.request sent by a test
            // would not end the batch early.
            if (message["type"] == "clipboard.request" &&
                message["payload"]["clipboardId"] == "marcador") {
                d.link->frames().clear();
                d.link->frames().add(Frame{});  // keeps index 0 taken by the hello_ack
                return out;
            }
            out.push_back(message);
        }
    }

    ServerHarness h{config()};
};

TEST_F(ServerSends, EverySendGoesToTheNewestTrustedControlSessionOfTheDevice) {
    const Device older = paired(1, {Capability::screenClient}, "1.0");
    const Device newer = paired(1, {Capability::drag, Capability::unknown}, "2.0");
    const Device other = paired(2, {});

    // older.id and newer.id are equal, both coming from seed 1: the server has to pick the link,
    // and it picks the one opened last.
    const std::string clipboardId = h.server->sendClipboard(older.id, "olá", true, false);
    EXPECT_TRUE(Uuid::isCanonical(clipboardId));
    EXPECT_EQ(clipboardId, Uuid::parse(clipboardId)->lowercased());
    const auto toNewer = sentBefore(newer);
    ASSERT_EQ(toNewer.size(), 1u);
    EXPECT_EQ(toNewer[0]["type"], "clipboard.push");
    // A push the server starts itself answers nothing, so it has no "re".
    EXPECT_FALSE(toNewer[0].contains("re"));
    // The arguments true and false end up in manual and sensitive; truncated is the server's own
    // finding about the text.
    EXPECT_EQ(toNewer[0]["payload"], (Json{{"clipboardId", clipboardId},
                                           {"text", "olá"},
                                           {"truncated", false},
                                           {"manual", true},
                                           {"sensitive", false}}));
    EXPECT_TRUE(sentBefore(other).empty());

    // Only the newest session counts: the older link's screenClient is not merged in, and the
    // unknown capability is dropped.
    EXPECT_EQ(h.server->capabilities(older.id), (std::set<Capability>{Capability::drag}));
    EXPECT_EQ(h.server->appVersion(older.id), "2.0");
    EXPECT_TRUE(h.server->capabilities("DESCONHECIDO").empty());
    EXPECT_EQ(h.server->appVersion("DESCONHECIDO"), std::nullopt);

    // An untrusted link of a device is never chosen.
    const Bytes stranger = fingerprintOf(9);
    auto link = h.connect(stranger);
    link->sendFrame(FrameType::control,
                    ServerHarness::message("session.hello", ServerHarness::hello(stranger)));
    ServerHarness::received(*link, 0);
    h.server->sendClipboard(DeviceIdentifier::deviceId(stranger), "x", false, false);
    // Sent after the stranger's text, so that its arrival shows the server has moved on before the
    // stranger's link is counted.
    h.server->sendClipboardAck(newer.id, "c", true, std::nullopt);
    const auto acks = sentBefore(newer);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]["type"], "clipboard.ack");
    // Just the reply to its hello; the clipboard text was dropped.
    EXPECT_EQ(link->frames().items().size(), 1u);
}

// The main thread asks for a device's capabilities on every refresh of the
// edges: the answer must not wait behind work on the server's strand.
TEST_F(ServerSends, CapabilitiesAnswerWhileTheStrandIsBusyAndForgetAClosedSession) {
    auto device = paired(1, {Capability::drag, Capability::dragEdges});
    std::promise<void> entrou;
    std::promise<void> solta;
    auto ocupado = std::async(std::launch::async, [&] {
        // inspect runs this on the strand and returns only when it is done, hence the separate
        // thread. Until solta is set the strand can do nothing else.
        h.server->inspect([&] {
            entrou.set_value();
            solta.get_future().wait();
            return 0;
        });
    });
    // Returns once the callback holds the strand; asking earlier could find it idle and prove
    // nothing.
    entrou.get_future().wait();
    // If this went through the strand it would hang here, because solta is set only afterwards.
    EXPECT_EQ(h.server->capabilities(device.id),
              (std::set<Capability>{Capability::drag, Capability::dragEdges}));
    solta.set_value();
    // Joins the thread before going on; the callback uses both promises by reference.
    ocupado.get();

    h.server->disconnectDevice(device.id);
    ASSERT_TRUE(h.waitForEvents<server_event::SessionClosed>(1));
    // The answer doesn't come from the strand, so it must be emptied when the session ends;
    // otherwise a device that has left would keep its edges.
    EXPECT_TRUE(h.server->capabilities(device.id).empty());
}

TEST_F(ServerSends, ClipboardTextIsCutOnAScalarBoundaryAtTheLimit) {
    const Device d = paired(1, {});
    const std::string exact(maxClipboardBytes, 'a');
    // The last character takes two bytes in UTF-8, which makes the limit plus one. A cut at the
    // limit would split it, so the whole character goes and one byte less than the limit is sent.
    const std::string over = std::string(maxClipboardBytes - 1, 'a') + "é";  // one byte over
    h.server->sendClipboard(d.id, exact, false, false);
    h.server->sendClipboard(d.id, over, false, false);
    // An answer to the phone's request is cut by the same rule as a push.
    h.server->respondToClipboard(d.id, "r1", over, std::nullopt);
    h.server->respondToClipboard(d.id, "r2", std::nullopt, ClipboardUnavailableReason::empty);
    const auto sent = sentBefore(d);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["payload"]["text"], exact);
    EXPECT_EQ(sent[0]["payload"]["truncated"], false);
    EXPECT_EQ(sent[1]["payload"]["text"], std::string(maxClipboardBytes - 1, 'a'));
    EXPECT_EQ(sent[1]["payload"]["truncated"], true);
    EXPECT_EQ(sent[2]["payload"]["truncated"], true);
    // With no text the field is left out and the reason stands in its place; truncated is still
    // sent.
    EXPECT_EQ(sent[3]["payload"],
              (Json{{"clipboardId", "r2"}, {"truncated", false}, {"reason", "empty"}}));
}

TEST_F(ServerSends, MirroringAndRemoteControlSignalling) {
    const Device d = paired(1, {});
    h.server->requestMirror(d.id, "m", MirrorQuality::automatic, MirrorSource::screen,
                            std::nullopt);
    h.server->requestMirror(d.id, "m", MirrorQuality::p1080, MirrorSource::camera,
                            MirrorFacing::back);
    h.server->stopMirror(d.id, "m", MirrorStopReason::user);
    // An empty list sends no message. The six counted below are two requests, one stop and three
    // batches of input.
    h.server->sendControlInput(d.id, "c", {});
    // At most 32 events go in one message, so 65 are split into 32, 32 and 1.
    std::vector<ControlEvent> events(65, ControlEvent{ControlKeyPress{ControlKey::home}});
    h.server->sendControlInput(d.id, "c", events);
    const auto sent = sentBefore(d);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0]["payload"]["maxLongSide"], 1280);
    EXPECT_EQ(sent[0]["payload"]["maxFps"], 30);
    // Without a facing the key is left out, not sent as null.
    EXPECT_FALSE(sent[0]["payload"].contains("facing"));
    EXPECT_EQ(sent[1]["payload"]["maxLongSide"], 1920);
    EXPECT_EQ(sent[1]["payload"]["maxFps"], 60);
    EXPECT_EQ(sent[2]["payload"], (Json{{"mirrorId", "m"}, {"reason", "user"}}));
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_EQ(sent[i]["type"], "control.input");
    EXPECT_EQ(sent[3]["payload"]["events"].size(), 32u);
    EXPECT_EQ(sent[4]["payload"]["events"].size(), 32u);
    EXPECT_EQ(sent[5]["payload"]["events"].size(), 1u);
}

TEST_F(ServerSends, DragMessagesNeedWhatThePeerAnnounces) {
    const std::string dragId = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
    const DragMessage top{DragEdgePayload{dragId, 0.5, 0.5, DragSide::top}};
    const DragMessage right{DragLaunchPayload{dragId, 0.5, DragSide::right, 100, 50}};
    const DragMessage cancel{DragCancelPayload{dragId}};
    struct Case {
        std::string name;
        std::vector<Capability> announced;
        DragMessage message;
        // Whether the peer must have announced the capability. False waives that for a side edge,
        // but not for the top one.
        bool exigindoAnuncio;
        bool sent;
    };
    // The top edge needs drag.edges whatever the flag says, and goes out with that alone, without
    // drag. For the cancel, dragComputer is announcement enough.
    const std::vector<Case> cases{
        {"top edge, no drag.edges", {Capability::drag}, top, false, false},
        {"top edge with drag.edges", {Capability::dragEdges}, top, true, true},
        {"side launch, nothing required", {}, right, false, true},
        {"side launch, nothing announced", {}, right, true, false},
        {"cancel to a computer", {Capability::dragComputer}, cancel, true, true},
    };
    // A new seed for each case makes a new device, so no earlier session can lend its
    // capabilities. None announces dragColor, whose phones get a colour when the session opens and
    // would add a message to the batch.
    std::uint8_t seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Device d = paired(seed++, c.announced);
        h.server->sendDrag(d.id, c.message, c.exigindoAnuncio);
        const auto sent = sentBefore(d);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0]["type"], c.message.type());
            EXPECT_EQ(sent[0]["payload"], c.message.payloadJson());
        }
    }
}

TEST_F(ServerSends, ArrangementsGoToComputersOnlyAndLoseTheColourUnlessBothMirrorIt) {
    const Device phone = paired(1, {Capability::drag});
    const Device plain = paired(2, {Capability::dragComputer});
    const Device mirroring = paired(3, {Capability::dragComputer, Capability::dragColor});
    // Offset and revision are out of range on purpose: 2500 arrives as 2000 and 0 arrives as 1.
    const DragArrangePayload red(DragSide::left, 2500, DragScreen{300, 200}, 0, CorDaBorda::red);
    for (const auto* d : {&phone, &plain, &mirroring})
        h.server->sendDrag(d->id, red);
    EXPECT_TRUE(sentBefore(phone).empty());
    const auto toPlain = sentBefore(plain);
    ASSERT_EQ(toPlain.size(), 1u);
    // Only the colour is dropped; the arrangement itself still goes out. This server announces
    // dragColor, so here the peer's announcement decides.
    EXPECT_FALSE(toPlain[0]["payload"].contains("color"));
    EXPECT_EQ(toPlain[0]["payload"]["offsetMm"], 2000);
    EXPECT_EQ(toPlain[0]["payload"]["rev"], 1);
    const auto toMirroring = sentBefore(mirroring);
    ASSERT_EQ(toMirroring.size(), 1u);
    EXPECT_EQ(toMirroring[0]["payload"]["color"], "red");
}

TEST_F(ServerSends, EdgeColoursArePushedToPhonesWhenTheyChange) {
    const Device phone = paired(1, {Capability::drag, Capability::dragColor});
    // Announces dragColor as well; dragComputer is what keeps it from getting the pushes.
    const Device computer =
        paired(2, {Capability::drag, Capability::dragColor, Capability::dragComputer});
    // The phone's session opened with the default colour pushed once.
    auto first = sentBefore(phone);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["type"], "drag.color");
    EXPECT_EQ(first[0]["payload"], (Json{{"color", "white"}}));

    // Each call replaces the whole map, and a device missing from it goes back to white. For the
    // phone the three calls give green, green again and white; the repeat changes nothing, so two
    // messages are sent.
    h.server->definirCoresDoArrasto(
        {{phone.id, CorDaBorda::green}, {computer.id, CorDaBorda::red}});
    h.server->definirCoresDoArrasto({{phone.id, CorDaBorda::green}});
    h.server->definirCoresDoArrasto({});
    const auto pushed = sentBefore(phone);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0]["payload"], (Json{{"color", "green"}}));
    EXPECT_EQ(pushed[1]["payload"], (Json{{"color", "white"}}));
    // Covers the opening of the session too, since this is the first batch read from the computer:
    // neither the default colour nor red was sent.
    EXPECT_TRUE(sentBefore(computer).empty());
    EXPECT_EQ(h.server->corDaBorda(phone.id), CorDaBorda::white);
}

TEST_F(ServerSends, ScreenInvitationsNeedAHostAScreenClientAndASession) {
    const Device tablet = paired(1, {Capability::screenClient});
    const Device old = paired(2, {});
    using Kind = ControlServer::ScreenInviteError::Kind;
    // get() rethrows what the server refused with. A nullopt means that the invitation was really
    // issued and now counts as active.
    auto kindOf = [&](const std::string& id) -> std::optional<Kind> {
        try {
            h.server->sendScreenInvite(id, ScreenMode::extend).get();
        } catch (const ControlServer::ScreenInviteError& e) {
            return e.kind;
        }
        return std::nullopt;
    };
    // The form that reports on the strand instead of through a future.
    auto kindReported = [&](const std::string& id) -> std::optional<Kind> {
        // Carries a null pointer on success. Waiting on the future keeps the promise alive until
        // the callback has set it.
        std::promise<std::exception_ptr> answered;
        h.server->sendScreenInvite(id, ScreenMode::extend,
                                   [&](std::exception_ptr e) { answered.set_value(e); });
        const std::exception_ptr error = answered.get_future().get();
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const ControlServer::ScreenInviteError& e) {
            return e.kind;
        }
    };
    EXPECT_EQ(kindOf("DESCONHECIDO"), Kind::noSession);
    // This device has a session but announced no screenClient, which gives a different error from
    // having no session at all.
    EXPECT_EQ(kindOf(old.id), Kind::peerNotScreenClient);
    EXPECT_EQ(kindReported("DESCONHECIDO"), Kind::noSession);
    EXPECT_EQ(kindReported(old.id), Kind::peerNotScreenClient);
    try {
        h.server->sendScreenInvite(old.id, ScreenMode::extend).get();
    } catch (const ControlServer::ScreenInviteError& e) {
        EXPECT_EQ(e.message(), old.id + " não sabe ser monitor (Quorveline anterior ao 1.1.0)");
    }

    const auto a = h.server->sendScreenInvite(tablet.id, ScreenMode::mirror).get();
    const auto b = h.server->sendScreenInvite(tablet.id, ScreenMode::extend).get();
    // A second invitation to the same device is a new one and does not replace the first.
    EXPECT_NE(a.screenId, b.screenId);
    EXPECT_TRUE(isScreenTokenText(a.token));
    EXPECT_EQ(a.expiresInMs, 60000);
    const auto sent = sentBefore(tablet);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["type"], "screen.invite");
    // The caller gets exactly what went to the device, token included.
    EXPECT_EQ(sent[0]["payload"], a.toJson());
    // Just the two that succeeded: the refused attempts above left no invitation behind.
    EXPECT_EQ(h.invites->activeCount(), 2u);
    EXPECT_EQ(kindReported(tablet.id), std::nullopt);
    EXPECT_EQ(h.invites->activeCount(), 3u);

    // The tablet has no session on this second server either, yet the error is notScreenHost and
    // not noSession: the server's own role is checked first.
    auto config = ServerHarness::defaultConfig();
    config.extraCapabilities = {};
    ServerHarness plain(config);
    try {
        plain.server->sendScreenInvite(tablet.id, ScreenMode::extend).get();
        // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
        ADD_FAILURE();
    } catch (const ControlServer::ScreenInviteError& e) {
        EXPECT_EQ(e.kind, Kind::notScreenHost);
        EXPECT_EQ(e.message(), "este computador não hospeda o Quorveline Screen");
    }
}

}  // namespace
}  // namespace quorveline
