// When a receiving connection's handshake is late: a peer that stops is cut at
// its deadline; a message still arriving, over a slow link or held by us, is
// not, within the bounds a stranger could use.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "NearbyShare/receiver/handshake_deadline.h"

namespace quorveline::nearby {
namespace {

using namespace std::chrono_literals;
using Kind = HandshakeDeadline::Kind;
using Duration = HandshakeDeadline::Duration;

// What the listener gives its connections.
const HandshakeDeadline::Limits limits{
    .handshake = 10s,
    .step = 5s,
    .progressGrace = 1s,
    .roundTripAllowance = 1500ms,
    .honestPace = 2048,
    .roomCap = 20s,
    .heldByUsCap = 10s,
};

constexpr std::size_t stepMessage = 4096;
constexpr std::size_t introduction = 5 * 1024 * 1024 + 64 * 1024;
constexpr std::size_t largeOffer = 460'000;  // 1,600 files' introduction

struct Case {
    std::string what;
    HandshakeDeadline::Seen seen;
    Kind kind;
    std::optional<Duration> next = std::nullopt;  // onTime: when it looks again
};

TEST(NearbyHandshakeDeadline, AMessageStillArrivingIsNotCutAndAStoppedOneIs) {
    const Case cases[] = {
        {"silent past the whole's deadline",
         {.sinceStart = 10s, .stepSoFar = 4s, .silence = 10s, .stepLargest = stepMessage},
         Kind::late},
        {"silent past its step's deadline",
         {.sinceStart = 6s, .stepSoFar = 5s, .silence = 5s, .stepLargest = stepMessage},
         Kind::stepLate},
        {"on time: the nearer of the two deadlines",
         {.sinceStart = 9s, .stepSoFar = 2s, .silence = 0s, .stepLargest = stepMessage},
         Kind::onTime,
         1s},
        {"a step's frame still arriving is looked at again after the grace",
         {.sinceStart = 6s,
          .stepSoFar = 5s,
          .silence = 500ms,
          .unfinished = true,
          .announced = 2000,
          .stepLargest = stepMessage},
         Kind::onTime,
         1s},
        {"a large offer past 10 s, its last bytes a 2-s round trip ago",
         {.sinceStart = 14s,
          .stepSoFar = 8s,
          .silence = 2200ms,
          .roundTrip = 2s,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction},
         Kind::onTime,
         1s},
        {"the same gap where the system saw no round trip",
         {.sinceStart = 14s,
          .stepSoFar = 8s,
          .silence = 2200ms,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction},
         Kind::late},
        {"five turns behind a 2-s round trip, each allowed 1.5 s",
         {.sinceStart = 16s,
          .stepSoFar = 3s,
          .silence = 3s,
          .roundTrip = 2s,
          .turns = 5,
          .stepLargest = stepMessage},
         Kind::onTime,
         1500ms},
        {"five turns behind a 2-s round trip, past what they are allowed",
         {.sinceStart = 17500ms,
          .stepSoFar = 3s,
          .silence = 3s,
          .roundTrip = 2s,
          .turns = 5,
          .stepLargest = stepMessage},
         Kind::late},
        {"a large offer still arriving past the room's cap",
         {.sinceStart = 30s,
          .stepSoFar = 25s,
          .silence = 0s,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction},
         Kind::late},
        {"a frame larger than any its step owes earns no room",
         {.sinceStart = 10500ms,
          .stepSoFar = 4s,
          .silence = 0s,
          .unfinished = true,
          .announced = 5'000'000,
          .stepLargest = stepMessage},
         Kind::late},
        {"a small message has the room its size needs: 2 s for 4 KiB",
         {.sinceStart = 11500ms,
          .stepSoFar = 4s,
          .silence = 0s,
          .unfinished = true,
          .announced = stepMessage,
          .stepLargest = stepMessage},
         Kind::onTime,
         500ms},
        {"held by us 8 s: 17 s on the wall clock is 9 s of its own",
         {.sinceStart = 17s,
          .stepSoFar = 1s,
          .silence = 0s,
          .stepLargest = introduction,
          .heldByUs = 8s},
         Kind::onTime,
         1s},
        {"held by us past the cap",
         {.sinceStart = 20500ms,
          .stepSoFar = 1s,
          .silence = 0s,
          .stepLargest = introduction,
          .heldByUs = 14s},
         Kind::late},
    };
    for (const Case& c : cases) {
        const auto verdict = HandshakeDeadline::judge(limits, c.seen);
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        if (c.next) {
            EXPECT_EQ(verdict.next, *c.next) << c.what;
        }
    }
}

TEST(NearbyHandshakeDeadline, WithoutDeadlinesNothingIsEverLate) {
    const HandshakeDeadline::Limits none{};
    const auto verdict =
        HandshakeDeadline::judge(none, {.sinceStart = 1h, .stepSoFar = 1h, .silence = 1h});
    EXPECT_EQ(verdict, (HandshakeDeadline::Verdict{Kind::onTime, Duration::max()}));
}

}  // namespace
}  // namespace quorveline::nearby
