/*
 * Checks how remote control values become JSON text and are read back: points, single input
 * events, batches of events, and the request, response and stop messages. Writing is mostly
 * compared as exact text, so member order and number format matter as much as content. Reading is
 * checked both ways: readPayload for input that must be accepted, readFailure for the message of a
 * refusal. Input batches are the exception, as they are written but refused on reading.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/remote_control_messages.h"
#include "QuorvelineCore/tests/payload_testing.h"

using namespace quorveline;
using namespace quorveline::testing;
using ::testing::HasSubstr;

namespace {

TEST(ControlPoint, ConstructorClampsReadingDoesNot) {
    EXPECT_EQ(ControlPoint(-0.2, 1.7), ControlPoint(0, 1));
    // NaN compares false with every number, so a clamp built from plain comparisons can let it
    // through; the constructor must give 0 instead.
    EXPECT_EQ(ControlPoint(std::nan(""), 0.5).x(), 0);
    EXPECT_EQ(ControlPoint(0.25, 0.75).x(), 0.25);
    EXPECT_EQ(ControlPoint(0.25, 0.75).y(), 0.75);
    // Reading keeps what was sent: 1.5 and -1 come back unclamped, so code that takes a point off
    // the wire can't assume the range 0 to 1.
    const auto read = readPayload<ControlPoint>(R"({"x":1.5,"y":-1})");
    EXPECT_EQ(read.x(), 1.5);
    EXPECT_EQ(read.y(), -1);
    EXPECT_NE(readFailure<ControlPoint>(R"({"x":1})"), "");
}

TEST(ControlEvent, EachCaseWritesOnlyItsMembers) {
    // The expected text is compact with its keys in alphabetical order, which is why "kind" lands
    // between "durationMillis" and "path". Whole coordinates are written without a fraction, 1 and
    // not 1.0.
    const std::vector<std::pair<ControlEvent, std::string>> cases{
        {ControlTap{ControlPoint(0.5, 1), 80},
         R"({"at":{"x":0.5,"y":1},"durationMillis":80,"kind":"tap"})"},
        {ControlSwipe{{ControlPoint(0, 0), ControlPoint(0.5, 0.25), ControlPoint(1, 1)}, 120},
         R"({"durationMillis":120,"kind":"swipe","path":[{"x":0,"y":0},{"x":0.5,"y":0.25},)"
         R"({"x":1,"y":1}]})"},
        {ControlKeyPress{ControlKey::notifications}, R"({"key":"notifications","kind":"key"})"},
        {ControlKeyPress{ControlKey::back}, R"({"key":"back","kind":"key"})"},
        {ControlText{"ação é"}, R"({"kind":"text","text":"ação é"})"},
    };
    for (const auto& [event, expected] : cases)
        EXPECT_EQ(json::write(controlEventToJson(event)), expected);
}

TEST(ControlInput, BatchesWritingAndNoReading) {
    std::vector<ControlEvent> events;
    // At 32 events a batch, 70 split into 32, 32 and 6. Each text is its own index, so "32" at the
    // front of the second batch and "69" at the end of the third show that order holds across the
    // cuts.
    for (int i = 0; i < 70; ++i)
        events.push_back(ControlText{std::to_string(i)});
    const auto batches = ControlInputPayload::inBatches("C", events);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].events.size(), 32u);
    EXPECT_EQ(batches[1].events.size(), 32u);
    EXPECT_EQ(batches[2].events.size(), 6u);
    EXPECT_EQ(batches[1].events.front(), ControlEvent(ControlText{"32"}));
    EXPECT_EQ(batches[2].events.back(), ControlEvent(ControlText{"69"}));
    for (const auto& b : batches)
        EXPECT_EQ(b.controlId, "C");
    // No events means no batch at all, and exactly 32 fill one batch without an empty one after
    // it.
    EXPECT_TRUE(ControlInputPayload::inBatches("C", {}).empty());
    EXPECT_EQ(
        ControlInputPayload::inBatches("C", std::vector<ControlEvent>(32, ControlText{"a"})).size(),
        1u);

    const ControlInputPayload one{"C", {ControlKeyPress{ControlKey::enter}}};
    EXPECT_EQ(written(one), R"({"controlId":"C","events":[{"key":"enter","kind":"key"}]})");
    // Even text this type has just written is refused, with the same message as an empty object,
    // so the refusal doesn't depend on the content.
    EXPECT_EQ(readFailure<ControlInputPayload>(written(one)), "control.input não é lido pelo Mac");
    EXPECT_EQ(readFailure<ControlInputPayload>("{}"), "control.input não é lido pelo Mac");
}

TEST(ControlRequestResponseStop, WritingAndStrictReasons) {
    const ControlRequestPayload request{"C", "M"};
    EXPECT_EQ(written(request), R"({"controlId":"C","mirrorId":"M"})");
    EXPECT_EQ(readPayload<ControlRequestPayload>(written(request)), request);

    EXPECT_EQ(readPayload<ControlResponsePayload>(
                  R"({"accept":false,"controlId":"c","reason":"not_local"})"),
              (ControlResponsePayload{"c", false, ControlDeclineReason::notLocal}));
    EXPECT_EQ(readPayload<ControlResponsePayload>(R"({"accept":true,"controlId":"c"})").reason,
              std::nullopt);
    // Reasons are a closed set here: one unknown word fails the whole message, and the failure
    // text names the member at fault.
    EXPECT_THAT(readFailure<ControlResponsePayload>(
                    R"({"accept":false,"controlId":"c","reason":"offline"})"),
                HasSubstr("reason"));
    EXPECT_THAT(readFailure<ControlResponsePayload>(R"({"controlId":"c"})"), HasSubstr("accept"));

    EXPECT_EQ(readPayload<ControlStopPayload>(
                  R"({"controlId":"c","reason":"rate_limited","detail":"x"})"),
              (ControlStopPayload{"c", ControlStopReason::rateLimited, "x"}));
    EXPECT_EQ(
        readPayload<ControlStopPayload>(R"({"controlId":"c","reason":"mirror_ended"})").detail,
        std::nullopt);
    EXPECT_NE(readFailure<ControlStopPayload>(R"({"controlId":"c","reason":"bored"})"), "");
    EXPECT_NE(readFailure<ControlStopPayload>(R"({"controlId":"c"})"), "");
    // An absent detail is left out of the text, not written as null.
    EXPECT_EQ(written(ControlStopPayload{"C", ControlStopReason::user, std::nullopt}),
              R"({"controlId":"C","reason":"user"})");
}

}  // namespace
