/*
 * Pins down the wire text of a control message and the two stages in which it is read. encode
 * wraps a payload in an envelope with a fresh id and the time it is given; peek reads the envelope
 * alone and keeps the raw bytes; payload then decodes the typed body from what peek returned, so a
 * bad body fails only at the second stage. The fixed time kNow makes the written text predictable
 * except for the id, which the tests read back from the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"

using namespace quorveline;

namespace {

// A small record standing in for any payload.
struct Probe {
    double zeta = 0;
    std::optional<std::string> alpha;

    // An empty alpha leaves its key out altogether; it is not written as null.
    json::Json toJson() const {
        json::Json j = json::Json::object();
        json::put(j, "zeta", zeta);
        json::put(j, "alpha", alpha);
        return j;
    }
    // zeta must be present and a number. alpha may be missing or null, but a value of another
    // type, such as false, is still refused.
    static Probe fromJson(const json::Json& j) {
        return Probe{json::required<double>(j, "zeta"), json::optional<std::string>(j, "alpha")};
    }
    friend bool operator==(const Probe&, const Probe&) = default;
};

// The trailing 123 ms would be lost if ts were kept in whole seconds, so the comparisons below
// would catch that.
const Clock::WallTime kNow{std::chrono::milliseconds{1'700'000'000'123}};

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Returns the error's detail, or an empty string when peek accepts the bytes. Callers treat empty
// as a failed check, so a refusal must also carry some detail text.
std::string malformedDetail(std::string_view bytes) {
    try {
        ControlMessage::peek(bytes);
    } catch (const ControlMessage::CodingError& e) {
        EXPECT_EQ(e.kind(), ControlMessage::CodingError::Kind::malformed);
        EXPECT_EQ(e.message(), "mensagem malformada: " + e.detail());
        return e.detail();
    }
    return "";
}

}  // namespace

TEST(ControlMessage, WritesSortedCompactEnvelopeWithoutAbsentMembers) {
    const auto bytes =
        ControlMessage::encode("x.test", Probe{1.5, std::nullopt}, std::nullopt, kNow);
    const auto j = json::parse(text(bytes));
    const std::string id = j.at("id").get<std::string>();
    EXPECT_TRUE(Uuid::isCanonical(id));
    EXPECT_EQ(id, Uuid::parse(id)->lowercased());
    // Compares the whole text, not parsed values, because key order, missing spaces and the
    // absence of "re" and "alpha" would not show after parsing.
    EXPECT_EQ(text(bytes),
              R"({"id":")" + id +
                  R"(","payload":{"zeta":1.5},"ts":1700000000123,"type":"x.test","v":1})");

    // A reply carries the first message's id in "re", which sorts between "payload" and "ts". The
    // double 2 is written as 2.0.
    const auto reply =
        ControlMessage::encode("x.test", Probe{2, "a"}, std::optional<std::string>(id), kNow);
    const auto r = json::parse(text(reply));
    EXPECT_EQ(text(reply), R"({"id":")" + r.at("id").get<std::string>() +
                               R"(","payload":{"alpha":"a","zeta":2.0},"re":")" + id +
                               R"(","ts":1700000000123,"type":"x.test","v":1})");
}

TEST(ControlMessage, TimestampTruncatesToWholeMillisecondsAndIdsDiffer) {
    // 1900 µs is 1.9 ms: truncating gives 1, while rounding would give 2.
    const Clock::WallTime almostTwo{std::chrono::microseconds{1900}};
    const auto a =
        ControlMessage::peek(ControlMessage::encode("t", Probe{}, std::nullopt, almostTwo));
    const auto b =
        ControlMessage::peek(ControlMessage::encode("t", Probe{}, std::nullopt, almostTwo));
    EXPECT_EQ(a.envelope.ts, 1);
    EXPECT_EQ(a.envelope.ts, b.envelope.ts);
    EXPECT_NE(a.envelope.id, b.envelope.id);
}

TEST(ControlMessage, RoundTripKeepsEnvelopeRawBytesAndPayload) {
    // -0.25 is exact in binary, so plain equality works after the round trip, and the accented
    // text checks that UTF-8 survives it.
    const auto bytes = ControlMessage::encode(MessageType::deviceState, Probe{-0.25, "ç✓"},
                                              std::optional<std::string>("abc"), kNow);
    const auto decoded = ControlMessage::peek(bytes);
    EXPECT_EQ(decoded.raw, bytes);
    EXPECT_EQ(decoded.envelope.v, 1);
    EXPECT_EQ(decoded.envelope.re, "abc");
    EXPECT_EQ(decoded.envelope.ts, 1'700'000'000'123);
    EXPECT_EQ(decoded.envelope.type, "device.state");
    EXPECT_EQ(ControlMessage::payload<Probe>(decoded), (Probe{-0.25, "ç✓"}));
}

TEST(ControlMessage, PeekAcceptsWhatTheDispatcherJudges) {
    // Any version, any type, null "re", extra members, whitespace, no payload.
    const std::string wire =
        R"( { "v": 2, "id": "x", "re": null, "ts": -5, "type": "nope", "extra": [1] } )";
    const auto decoded = ControlMessage::peek(wire);
    EXPECT_EQ(decoded.envelope, (Envelope{2, "x", std::nullopt, -5, "nope"}));
    // The odd spacing must still be there: raw is the input itself, not the envelope written
    // again.
    EXPECT_EQ(text(decoded.raw), wire);
    // The payload stage needs the member.
    EXPECT_THROW(ControlMessage::payload<Probe>(decoded), ControlMessage::CodingError);
}

TEST(ControlMessage, PeekRefusesMalformedEnvelopes) {
    // The entries with one missing or mistyped member are otherwise complete, so only that member
    // can cause the refusal. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
    // integer holds, and 1e400 exceeds a double.
    for (const char* wire : {
             "", "not json", "[]", "\"text\"", R"({"v":1,"id":"a","ts":1,"type":"t"} trailing)",
             R"({"id":"a","ts":1,"type":"t"})",               // no v
             R"({"v":1,"ts":1,"type":"t"})",                  // no id
             R"({"v":1,"id":"a","type":"t"})",                // no ts
             R"({"v":1,"id":"a","ts":null,"type":"t"})",      // null ts
             R"({"v":1,"id":"a","ts":1})",                    // no type
             R"({"v":"1","id":"a","ts":1,"type":"t"})",       // v as text
             R"({"v":1.5,"id":"a","ts":1,"type":"t"})",       // v with a fraction
             R"({"v":1,"id":7,"ts":1,"type":"t"})",           // id as number
             R"({"v":1,"id":"a","re":3,"ts":1,"type":"t"})",  // re as number
             R"({"v":1,"id":"a","ts":1e400,"type":"t"})",     // out of range
             R"({"v":1,"id":"a","ts":18446744073709551616,"type":"t"})",
             "{\"v\":1,\"id\":\"\xff\",\"ts\":1,\"type\":\"t\"}",  // invalid UTF-8
         }) {
        EXPECT_NE(malformedDetail(wire), "") << wire;
    }
}

TEST(ControlMessage, PayloadStageRefusesWrongShapes) {
    for (const char* wire : {
             R"({"v":1,"id":"a","ts":1,"type":"t","payload":null})",
             R"({"v":1,"id":"a","ts":1,"type":"t","payload":[]})",
             R"({"v":1,"id":"a","ts":1,"type":"t","payload":{}})",
             R"({"v":1,"id":"a","ts":1,"type":"t","payload":{"zeta":"1"}})",
             R"({"v":1,"id":"a","ts":1,"type":"t","payload":{"zeta":1,"alpha":false}})",
         }) {
        // These envelopes are valid, so peek must succeed here; the refusal has to come from the
        // payload stage.
        const auto decoded = ControlMessage::peek(std::string_view(wire));
        EXPECT_THROW(ControlMessage::payload<Probe>(decoded), ControlMessage::CodingError) << wire;
    }
    // The integer 3 is accepted for a double, null counts as absent, and the unknown member "new"
    // is ignored.
    const auto ok = ControlMessage::peek(std::string_view(
        R"({"v":1,"id":"a","ts":1,"type":"t","payload":{"zeta":3,"alpha":null,"new":{}}})"));
    EXPECT_EQ(ControlMessage::payload<Probe>(ok), (Probe{3, std::nullopt}));
}

TEST(ControlMessage, NonFinitePayloadIsNotWritten) {
    // JSON has no notation for NaN or the infinities, so encode throws a write error and produces
    // no message.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(ControlMessage::encode("t", Probe{bad, std::nullopt}, std::nullopt, kNow),
                     json::JsonWriteError);
    }
}

TEST(Envelope, StandsAloneAsJson) {
    const Envelope e{1, "id-1", std::nullopt, 42, "session.hello"};
    EXPECT_EQ(json::write(e.toJson()), R"({"id":"id-1","ts":42,"type":"session.hello","v":1})");
    EXPECT_EQ(Envelope::fromJson(e.toJson()), e);
    const Envelope reply{1, "id-2", "id-1", 43, "session.hello_ack"};
    // Goes through text as well, so "re" is checked as it would arrive on the wire.
    EXPECT_EQ(Envelope::fromJson(json::parse(json::write(reply.toJson()))), reply);
}
