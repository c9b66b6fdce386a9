// Every row of the dispatch table over a real TLS link from a Python device:
// what reaches the application, what is answered, and whether the link stays.
#include <gtest/gtest.h>

#include "fakes/python_tls_fixture.h"

namespace quorveline {
namespace {

using json::Json;

// paired is trusted and has said hello; unpaired has said hello without being trusted;
// trustedWithoutHello is in the trust store but sends its message first.
enum class Link { paired, unpaired, trustedWithoutHello };

// One message and all that is expected of it. Fields left at their defaults mean that nothing is
// answered, no event is raised and the link stays open.
struct Row {
    std::string name;
    Link link;
    std::string type;
    Json payload;
    // An answer before anything else: "" for none, else the type sent back.
    std::string answerType;
    // For a "session.error" answer: code, message, retryable.
    std::string code;
    std::string message;
    bool retryable = false;
    bool answerReplies = true;  // the answer's "re" is the message's id
    // When true, the end of the link must follow the answer directly.
    bool closes = false;
    // The application event expected (index in the event variant), if any.
    std::optional<std::size_t> event;
    // The envelope's version. 1 is the one the server speaks; any other value in a row is there to
    // be refused.
    std::int64_t v = 1;
    std::optional<std::string> rawHex;  // bytes sent instead of an envelope
};

// Left undefined, so using it with something that is not a variant fails to compile.
template <typename T, typename V>
struct IndexOf;
template <typename T, typename... Ts>
struct IndexOf<T, std::variant<Ts...>> {
    // The fold visits the alternatives in order and counts those before the first match. For B in
    // variant<A, B, C>, A raises i to 1, B sets found, and C is skipped, so the value is 1. A type
    // that is not in the variant would give the number of alternatives.
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        bool found = false;
        ((found || (std::is_same_v<T, Ts> ? (found = true) : (++i, false))), ...);
        return i;
    }();
};
template <typename E>
constexpr std::size_t eventIndex() {
    // Rows name an event by its type, so their expected indexes follow when alternatives move
    // within the variant.
    return IndexOf<E, ControlServerEvent>::value;
}

// For messages that reach the application: the link is always paired, and answerType stays empty,
// so an answer as well as the event would fail the row.
Row yields(std::string name, std::string type, Json payload, std::size_t event) {
    Row row;
    row.name = std::move(name);
    row.link = Link::paired;
    row.type = std::move(type);
    row.payload = std::move(payload);
    row.event = event;
    return row;
}
// Expects neither answer nor event. It is also the base that answers() and the drag refusal add
// to.
Row quiet(std::string name, Link link, std::string type, Json payload) {
    Row row;
    row.name = std::move(name);
    row.link = link;
    row.type = std::move(type);
    row.payload = std::move(payload);
    return row;
}
// "session.error" with "re" and the link kept; `closes` refusals carry no "re".
Row answers(std::string name, Link link, std::string type, Json payload, std::string code,
            std::string message, bool retryable, bool closes = false) {
    Row row = quiet(std::move(name), link, std::move(type), std::move(payload));
    row.answerType = "session.error";
    row.code = std::move(code);
    row.message = std::move(message);
    row.retryable = retryable;
    row.closes = closes;
    // Without this a closing row would look for a "re" that such refusals do not carry.
    row.answerReplies = !closes;
    return row;
}
// The gate's refusal is the same for each message it stops: it may be retried, and it closes the
// link.
Row notPaired(std::string name, Link link, std::string type, Json payload) {
    return answers(std::move(name), link, std::move(type), std::move(payload), "not_paired",
                   "aparelho não pareado", true, true);
}
// The type is used twice, as what is sent and inside the expected text, so it is not moved.
// "foo.bar" gives "tipo desconhecido: foo.bar".
Row unsupported(std::string name, Link link, const std::string& type, Json payload) {
    return answers(std::move(name), link, type, std::move(payload), "unsupported_type",
                   "tipo desconhecido: " + type, true);
}

struct MessageDispatch : testing::PythonTlsFixture {
    void SetUp() override {
        auto config = testing::ServerHarness::defaultConfig();
        // The list decides some rows: drag is in it, but not what top edges, arrangements and
        // colours need, and those rows expect silence or an unsupported type. Adding such a
        // capability here would change their outcome.
        config.extraCapabilities = {Capability::screenHost, Capability::drag,
                                    Capability::clipboardManual, Capability::notificationMirror};
        startWith(config);
    }

    // Sets the trust state anew each time, because all rows share one server and the row before
    // may have left the device trusted or removed.
    void open(Link link, const std::string& id) {
        if (link == Link::unpaired)
            harness->trustStore->remove(deviceId);
        else
            harness->trust(fingerprint, "Telefone de teste");
        connect(id);
        // An unpaired device gets its ack as well, so just the row that tests a missing hello
        // skips this step.
        if (link != Link::trustedWithoutHello) {
            ASSERT_EQ(hello(id)["message"]["type"], "session.hello_ack");
        }
    }

    // Application events that carry a device's message (device state onwards).
    std::vector<std::size_t> messageEvents() {
        std::vector<std::size_t> out;
        for (const auto& e : harness->events.items()) {
            // Relies on the order of the variant: session and connection events must stand before
            // DeviceStateReceived, or those raised by opening the link would be counted as
            // messages.
            if (e.index() >= eventIndex<server_event::DeviceStateReceived>())
                out.push_back(e.index());
        }
        return out;
    }
};

const std::string dragId = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
const std::string screenId = "2c1f0a6e-5b0e-4c57-9d1e-0b6f1b9c2a11";

// Sends each row's message on a link of its own, then checks in turn the answer, whether the link
// stays and which events were added.
TEST_F(MessageDispatch, EveryRouteAndRefusal) {
    const Json edge{{"dragId", dragId}, {"y", 0.5}, {"strength", 0.5}, {"side", "left"}};
    // Differs from the side edge in this one value, so the lack of an event is due to the side.
    Json topEdge = edge;
    topEdge["side"] = "top";
    // Cannot be read as a start, but its drag id can, so the refusal is able to name the drag.
    const Json badStart{{"dragId", dragId},
                        {"name", "a.txt"},
                        {"size", 1},
                        {"thumbnail", std::string(70000, 'A')},
                        {"screen", {{"widthMm", 300}, {"heightMm", 200}}}};
    // With the id spoiled too there is no drag to name, and the message goes unanswered.
    Json badStartBadId = badStart;
    badStartBadId["dragId"] = "not-a-uuid";
    const Json push{{"clipboardId", "c1"},
                    {"text", "olá"},
                    {"truncated", false},
                    {"manual", true},
                    {"sensitive", false}};
    // The manual flag alone decides between ClipboardManualReceived and ClipboardReceived.
    Json autoPush = push;
    autoPush["manual"] = false;
    const Json state{{"displayName", "T"}, {"platform", "android"}, {"appVersion", "9"}};

    using namespace server_event;
    Row notJson =
        answers("not JSON", Link::paired, "", Json(), "malformed", "envelope ilegível", true, true);
    // These bytes replace the whole envelope, so the row's type and payload are never sent.
    notJson.rawHex = "6e616f206a736f6e";
    // The same payload raises an event in version 1, so the refusal is due to the version.
    Row version2 = answers("another version", Link::paired, "device.state", state,
                           "unsupported_version", "este Mac fala a versão 1", false, true);
    version2.v = 2;
    // Built on quiet() because the link stays open, but answered with a refusal of the drag
    // instead of a session error.
    Row refusedStart = quiet("unreadable start", Link::paired, "drag.start", badStart);
    refusedStart.answerType = "drag.refuse";

    const std::vector<Row> rows{
        // events
        yields("manual push", "clipboard.push", push, eventIndex<ClipboardManualReceived>()),
        yields("automatic push", "clipboard.push", autoPush, eventIndex<ClipboardReceived>()),
        quiet("push without text", Link::paired, "clipboard.push", {{"clipboardId", "c2"}}),
        quiet("response with only a reason", Link::paired, "clipboard.response",
              {{"clipboardId", "c"}, {"truncated", false}, {"reason", "empty"}}),
        yields("clipboard request", "clipboard.request", {{"clipboardId", "c"}},
               eventIndex<ClipboardRequested>()),
        yields("clipboard ack", "clipboard.ack", {{"clipboardId", "c"}, {"ok", true}},
               eventIndex<ClipboardAck>()),
        yields("notification removed", "notification.removed", {{"key", "k"}},
               eventIndex<NotificationRemoved>()),
        yields("device state", "device.state", state, eventIndex<DeviceStateReceived>()),
        yields("mirror response", "mirror.response", {{"mirrorId", "m"}, {"accept", true}},
               eventIndex<MirrorResponse>()),
        yields("control stop", "control.stop", {{"controlId", "c"}, {"reason", "user"}},
               eventIndex<ControlStopped>()),
        quiet("undecodable device state", Link::paired, "device.state", {{"platform", 3}}),
        yields("side edge", "drag.edge", edge, eventIndex<Drag>()),
        quiet("top edge without drag.edges", Link::paired, "drag.edge", topEdge),
        refusedStart,
        quiet("unreadable start, bad drag id", Link::paired, "drag.start", badStartBadId),
        yields("screen answer", "screen.invite_response",
               {{"screenId", screenId}, {"accepted", true}}, eventIndex<ScreenInviteResponse>()),
        yields("cable hint", "screen.cable_hint", Json::object(), eventIndex<ScreenCableHint>()),
        // answered, link kept
        answers("screen answer with null reason", Link::paired, "screen.invite_response",
                {{"screenId", screenId}, {"accepted", false}, {"reason", nullptr}}, "malformed",
                "screen.invite_response ilegível", false),
        unsupported("arrangement without drag.computer", Link::paired, "drag.arrange",
                    {{"rev", 1}}),
        unsupported("colour without drag.color", Link::paired, "drag.color", {{"color", "red"}}),
        unsupported("unknown type", Link::paired, "foo.bar", Json::object()),
        unsupported("unknown type, unpaired", Link::unpaired, "foo.bar", Json::object()),
        unsupported("a type only sent", Link::paired, "mirror.request", Json::object()),
        unsupported("error on an accepted link", Link::paired, "session.error",
                    {{"code", "internal"}, {"message", "x"}, {"retryable", false}}),
        unsupported("hello answer on an accepted link", Link::paired, "session.hello_ack",
                    Json::object()),
        // gates
        notPaired("paired-only, unpaired", Link::unpaired, "clipboard.push", push),
        notPaired("paired-only, no hello", Link::trustedWithoutHello, "device.state", state),
        notPaired("completion, untrusted", Link::unpaired, "transfer.complete",
                  {{"transferId", "t"}, {"fileIndex", 0}, {"sha256", "x"}}),
        quiet("cancel, untrusted", Link::unpaired, "transfer.cancel",
              {{"transferId", "t"}, {"reason", "user"}}),
        // the envelope
        notJson,
        version2,
    };

    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The Python device tells its links apart by this id: "r0", "r1" and so on.
        const std::string id = "r" + std::to_string(n++);
        open(row.link, id);
        // The harness keeps the events of earlier rows, so the count before sending marks where
        // this row's begin.
        const auto before = messageEvents().size();
        std::string messageId;
        // No message id exists for raw bytes. That is enough, because the row closes the link and
        // its answer has no "re".
        if (row.rawHex) {
            peer.call({{"op", "frame"}, {"id", id}, {"frame_type", 1}, {"data_hex", *row.rawHex}});
        } else {
            messageId = peer.call({{"op", "send"},
                                   {"id", id},
                                   {"type", row.type},
                                   {"payload", row.payload},
                                   {"v", row.v}})
                            .value("msg_id", "");
        }
        if (!row.answerType.empty()) {
            const Json answer = recvControl(id);
            ASSERT_EQ(answer["message"].value("type", ""), row.answerType) << answer.dump();
            const Json& payload = answer["message"]["payload"];
            if (row.answerReplies)
                EXPECT_EQ(answer["message"].value("re", ""), messageId);
            else
                EXPECT_FALSE(answer["message"].contains("re"));
            if (row.answerType == "session.error") {
                EXPECT_EQ(payload["code"], row.code);
                EXPECT_EQ(payload["message"], row.message);
                EXPECT_EQ(payload["retryable"], row.retryable);
            } else {
                // drag.refuse is the one other answer type in the table. A row with a further type
                // would need a branch of its own here.
                EXPECT_EQ(payload, (Json{{"dragId", dragId}, {"reason", "failed"}}));
            }
        }
        if (row.closes) {
            // The next thing read must be the end, so a second answer before the close would be
            // noticed.
            EXPECT_EQ(recvControl(id).value("eof", false), true);
        } else {
            // Still open, and nothing else was answered in between.
            const std::string probeId = send(id, "probe.x", Json::object());
            const Json answer = recvControl(id);
            ASSERT_EQ(answer["message"].value("type", ""), "session.error") << answer.dump();
            EXPECT_EQ(answer["message"]["re"], probeId);
        }
        const auto events = messageEvents();
        // Compared as a whole list below, so a second event or one of another kind fails the row.
        const std::vector<std::size_t> added(events.begin() + before, events.end());
        if (row.event)
            EXPECT_EQ(added, std::vector<std::size_t>{*row.event});
        else
            EXPECT_TRUE(added.empty());
        close(id);
        // The rows use the same device, so the old session must be gone before the next one opens.
        waitForSessions(0);
    }
}

TEST_F(MessageDispatch, EventsCarryTheSessionsIdentityAndADeclinedScreenInvitationIsWithdrawn) {
    open(Link::paired, "a");
    // Two invitations, one for this device and one for another, so that the test can tell whose is
    // withdrawn.
    const auto invite = harness->invites->issue(deviceId, ScreenMode::extend);
    const auto other = harness->invites->issue("OUTRO", ScreenMode::extend);
    send("a", "clipboard.push",
         {{"clipboardId", "c"},
          {"text", "x"},
          {"truncated", true},
          {"manual", false},
          {"sensitive", true}});
    send("a", "screen.invite_response", {{"screenId", invite.screenId}, {"accepted", false}});
    // Declines an invitation that was issued to someone else. The answer is still reported as an
    // event, but must not withdraw that invitation.
    send("a", "screen.invite_response", {{"screenId", other.screenId}, {"accepted", false}});
    // Both answers were sent after the clipboard push on the same link, so waiting for them also
    // covers the push read next.
    ASSERT_TRUE(harness->waitForEvents<server_event::ScreenInviteResponse>(2));
    // The payload sent holds neither id nor name; the event gets both from the session.
    EXPECT_EQ(harness->eventsOf<server_event::ClipboardReceived>()[0],
              (server_event::ClipboardReceived{deviceId, "Telefone de teste", "x", true}));
    EXPECT_EQ(harness->eventsOf<server_event::ScreenInviteResponse>()[0].deviceId, deviceId);
    // Only this device's invitation goes.
    EXPECT_FALSE(harness->invites->consume(invite.token, deviceId).has_value());
    // Still usable by the device it was issued to, although this session declined it.
    EXPECT_TRUE(harness->invites->consume(other.token, "OUTRO").has_value());
}

}  // namespace
}  // namespace quorveline
