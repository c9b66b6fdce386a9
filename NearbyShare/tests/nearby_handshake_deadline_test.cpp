// When a receiving connection's handshake is late: a peer that stops is cut at
// its deadline; a message still arriving, over a slow link or held by us, is
// not, within the bounds a stranger could use.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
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
    .roomCap = 20s,
    .heldByUsCap = 10s,
    .ceiling = 32s,
};

// Given as stepLargest for the steps before the introduction. The table sets it against much
// larger announced frames, where 5,000,000 bytes announced in such a step earn no extra time.
constexpr std::size_t stepMessage = 4096;
// Comes to 5,308,416 bytes, so the 5,000,000-byte frames below are within what this step may owe.
// When they are cut it is for their pace or the time taken, not for their size.
constexpr std::size_t introduction = 5 * 1024 * 1024 + 64 * 1024;
constexpr std::size_t largeOffer = 460'000;  // 1,600 files' introduction
// At this pace 5,000,000 bytes take about 2,222 s, some 37 minutes, far beyond the 20 s of
// roomCap.
constexpr std::size_t trickle = 2250;        // bytes a second

// One moment of a connection and the verdict expected for it. Fields of Seen that a row does not
// name keep their defaults, so a row spells out only what bears on its verdict.
struct Case {
    std::string what;
    HandshakeDeadline::Seen seen;
    Kind kind;
    std::optional<Duration> next = std::nullopt;  // onTime: when it looks again
};

// The rows work as pairs on either side of a limit. Five turns at 1.5 s each add 7.5 s to the 10 s
// handshake: at 16 s there is 1.5 s left, at 17.5 s none. Held time is taken off in the same way:
// 17 s less 8 s held is 9 s, which leaves 1 s, while 14 s held counts only as the cap's 10 s, so
// 20.5 s is still 10.5 s and late.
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
          .stepLargest = stepMessage,
          .arrived = 1000,
          .arrivingFor = 1s},
         Kind::onTime,
         1s},
        {"a large offer past 10 s at its pace, its last bytes a 2-s round trip ago",
         {.sinceStart = 14s,
          .stepSoFar = 8s,
          .silence = 2200ms,
          .roundTrip = 2s,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction,
          .arrived = 200'000,
          .arrivingFor = 6s},
         Kind::onTime,
         1s},
        {"the same gap where the system saw no round trip",
         {.sinceStart = 14s,
          .stepSoFar = 8s,
          .silence = 2200ms,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction,
          .arrived = 200'000,
          .arrivingFor = 6s},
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
        {"a large offer arriving at its pace, at the ceiling",
         {.sinceStart = 32s,
          .stepSoFar = 18s,
          .silence = 0s,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction,
          .arrived = 450'000,
          .arrivingFor = 18s},
         Kind::late},
        {"a frame larger than any its step owes earns no room",
         {.sinceStart = 10500ms,
          .stepSoFar = 4s,
          .silence = 0s,
          .unfinished = true,
          .announced = 5'000'000,
          .stepLargest = stepMessage,
          .arrived = 1 << 20,
          .arrivingFor = 1s},
         Kind::late},
        {"what was announced alone buys nothing",
         {.sinceStart = 10500ms,
          .stepSoFar = 4s,
          .silence = 0s,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction},
         Kind::late},
        {"an introduction that its pace would finish in half an hour earns no room",
         {.sinceStart = 10500ms,
          .stepSoFar = 8s,
          .silence = 0s,
          .unfinished = true,
          .announced = 5'000'000,
          .stepLargest = introduction,
          .arrived = 8 * trickle,
          .arrivingFor = 8s},
         Kind::late},
        {"a burst buys no more than its pace since: 1 MiB, then 20 s of trickle",
         {.sinceStart = 21s,
          .stepSoFar = 20s,
          .silence = 0s,
          .unfinished = true,
          .announced = 5'000'000,
          .stepLargest = introduction,
          .arrived = (1 << 20) + 20 * trickle,
          .arrivingFor = 20s},
         Kind::late},
        {"a small message arriving at its pace has the room",
         {.sinceStart = 11500ms,
          .stepSoFar = 4s,
          .silence = 0s,
          .unfinished = true,
          .announced = stepMessage,
          .stepLargest = stepMessage,
          .arrived = 2048,
          .arrivingFor = 1s},
         Kind::onTime,
         1s},
        {"held by us 8 s for messages since whole: 17 s on the wall clock is 9 s of its own",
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
        {"held by us 8 s with a message its pace gets there: the wait is ours",
         {.sinceStart = 17s,
          .stepSoFar = 9s,
          .silence = 0s,
          .unfinished = true,
          .announced = largeOffer,
          .stepLargest = introduction,
          .arrived = 300'000,
          .arrivingFor = 1s,
          .heldNow = 8s},
         Kind::onTime,
         1s},
        {"held by us 2 s with a message its pace never gets there: the wait is its own",
         {.sinceStart = 17s,
          .stepSoFar = 9s,
          .silence = 0s,
          .unfinished = true,
          .announced = 5'000'000,
          .stepLargest = introduction,
          .arrived = (1 << 20) + 9 * trickle,
          .arrivingFor = 9s,
          .heldNow = 2s},
         Kind::late},
    };
    for (const Case& c : cases) {
        const auto verdict = HandshakeDeadline::judge(limits, c.seen);
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        // Rows that expect a late verdict leave next unset, as there is no later look to check.
        if (c.next) {
            EXPECT_EQ(verdict.next, *c.next) << c.what;
        }
    }
}

// A peer over virtual time: what is seen of it at each moment the receiver
// looks, from its connection on.
using Peer = std::function<HandshakeDeadline::Seen(Duration sinceStart)>;

// When the receiver, looking again whenever the verdict asks, cuts it; none
// within `patience`.
std::optional<Duration> cutAt(const Peer& peer, Duration patience = 120s) {
    Duration at{};
    // Each turn of the loop is one look by the receiver. An onTime verdict has to bring a next
    // above zero, or the same moment would be judged over and over. The bound is exclusive: a cut
    // due exactly at patience is not seen.
    while (at < patience) {
        const auto verdict = HandshakeDeadline::judge(limits, peer(at));
        // late and stepLate both count as a cut. The time returned is that of the look, which
        // depends on when the verdict before it asked to look again.
        if (verdict.kind != Kind::onTime)
            return at;
        // Duration::max() means there is no deadline to look again for. It has to be caught before
        // the addition below, which could overflow with it.
        if (verdict.next == Duration::max())
            return std::nullopt;
        at += verdict.next;
    }
    return std::nullopt;
}

// A peer that takes each of its turns a round trip apart and then sends its
// introduction, `announced` bytes of which `arrivedBy(t)` arrived t into it;
// held by us the first `heldFor` of it, while it waits on us.
Peer introducing(Duration roundTrip, std::size_t announced,
                 std::function<std::size_t(Duration)> arrivedBy, Duration heldFor = 0s,
                 Duration silence = 0s) {
    // Captures by copy, so the peer outlives the arguments it was made from. It keeps no state
    // between calls: the same t gives the same Seen, whatever was asked before.
    return [=](Duration t) {
        // Six turns come first, so behind a 2-s round trip the introduction begins at 12 s. With a
        // round trip of zero it begins at once, and the branch that divides by roundTrip is never
        // entered.
        const Duration begins = 6 * roundTrip;
        HandshakeDeadline::Seen seen{
            .sinceStart = t, .roundTrip = roundTrip, .stepLargest = stepMessage};
        if (t < begins) {
            // The division drops the fraction: 5 s into a 2-s round trip gives 2, so this is the
            // third turn, and it began at 4 s, 1 s ago.
            seen.turns = static_cast<std::size_t>(t / roundTrip) + 1;
            seen.stepSoFar = t - static_cast<Duration::rep>(seen.turns - 1) * roundTrip;
            return seen;
        }
        const Duration into = t - begins;
        // Splits the time since the introduction began into ours and the peer's. Held for 10 s and
        // 14 s into it, the peer has had 4 s of its own; until the hold ends its own time stays at
        // zero.
        const Duration held = std::min(heldFor, into);
        seen.turns = 7;
        // The step's clock and the arrival clock leave the held time out, while sinceStart still
        // includes it. heldNow reports the difference, and goes on reporting it after the hold has
        // ended.
        seen.stepSoFar = into - held;
        seen.silence = silence;
        seen.stepLargest = introduction;
        seen.announced = announced;
        // Capped at what was announced, so a pace that runs past the end gives a whole message and
        // unfinished turns false.
        seen.arrived = std::min(arrivedBy(into - held), announced);
        seen.unfinished = seen.arrived < announced;
        seen.arrivingFor = into - held;
        seen.heldNow = held;
        return seen;
    };
}

std::size_t bytesAt(double perSecond, Duration t) {
    return static_cast<std::size_t>(perSecond * std::chrono::duration<double>(t).count());
}

// The slowest honest phone served: a 1,600-file offer behind a 2-s round
// trip, whose introduction TCP brings a window a round trip, the window
// doubling from ten segments. No stranger, however it paces, bursts or gets
// itself held, stays longer than that phone needs: the ceiling, 32 s.
TEST(NearbyHandshakeDeadline, NoStrangerStaysLongerThanTheSlowestHonestPhoneNeeds) {
    // Ten segments of 1,448 bytes make 14,480, and the windows 1 + 2 + 4 and so on add up to 2^n -
    // 1 of them. After five round trips 448,880 bytes are here, just short of the offer's 460,000;
    // the sixth completes it, hence the 12 s below.
    const auto slowStart = [](Duration t) {
        const auto roundTrips = static_cast<int>(t / 2s);
        return static_cast<std::size_t>(14'480) * ((std::size_t{1} << roundTrips) - 1);
    };
    // Silence of 1.9 s at every look is close to the longest gap between windows that come 2 s
    // apart.
    const Peer phone = introducing(2s, largeOffer, slowStart, 0s, 1900ms);
    const auto phoneDone = 6 * 2s + 12s;  // its introduction whole
    const auto phoneCut = cutAt(phone, phoneDone);
    // The streamed text is evaluated only when the expectation fails, so phoneCut is read only
    // when it holds a time.
    EXPECT_FALSE(phoneCut) << "the phone was cut at "
                           << std::chrono::duration<double>(*phoneCut).count() << " s";

    struct Stranger {
        const char* what;
        Peer peer;
    };
    const auto trickling = [](Duration t) { return bytesAt(trickle, t); };
    // The burst is there from the first moment. In the row held for 120 s the peer's own time
    // never leaves zero within cutAt's patience, so the trickle adds nothing and arrived stays at
    // 1 MiB.
    const auto burstThenTrickle = [](Duration t) {
        return (std::size_t{1} << 20) + bytesAt(trickle, t);
    };
    // Fast enough to be whole within the room, and never whole.
    const auto justInTime = [](Duration t) {
        // 250,000 bytes a second would bring 5,000,000 in the 20 s of roomCap. Stopping at
        // 4,999,999 keeps the message unfinished however long it is watched.
        return std::min<std::size_t>(bytesAt(5'000'000.0 / 20.0, t), 4'999'999);
    };
    const auto phoneButAByteShort = [=](Duration t) {
        return std::min<std::size_t>(slowStart(t), largeOffer - 1);
    };
    const Stranger strangers[] = {
        {"pacing a 5,000,000-byte introduction at 2.2 KiB/s",
         introducing(0s, 5'000'000, trickling)},
        {"the same behind a 2-s round trip", introducing(2s, 5'000'000, trickling)},
        {"1 MiB at once, then 2.2 KiB/s, held by us throughout, behind 2 s",
         introducing(2s, 5'000'000, burstThenTrickle, 120s)},
        {"a pace that would finish within the room, held by us 10 s, behind 2 s",
         introducing(2s, 5'000'000, justInTime, 10s)},
        {"the 1,600-file offer's own pace, a byte short, held by us 10 s",
         introducing(2s, largeOffer, phoneButAByteShort, 10s, 1900ms)},
    };
    Duration longest{};
    for (const Stranger& s : strangers) {
        const auto cut = cutAt(s.peer);
        // Ends the test on failure, because the lines after it read the time out of cut.
        ASSERT_TRUE(cut) << s.what << ": never cut";
        EXPECT_LE(*cut, limits.ceiling) << s.what;
        longest = std::max(longest, *cut);
        std::cout << s.what << ": cut at " << std::chrono::duration<double>(*cut).count() << " s"
                  << std::endl;
    }
    // The check in the loop bounds each stranger; this one fails if none of them gets as far as
    // the ceiling. As cutAt reports the times of looks, one look has to land on 32 s exactly.
    EXPECT_EQ(longest, limits.ceiling) << "the ceiling is the worst case, and reached";
}

// Limits left at their defaults set no deadline, so even an hour of silence is onTime. The next of
// Duration::max() is the value on which cutAt stops looking.
TEST(NearbyHandshakeDeadline, WithoutDeadlinesNothingIsEverLate) {
    const HandshakeDeadline::Limits none{};
    const auto verdict =
        HandshakeDeadline::judge(none, {.sinceStart = 1h, .stepSoFar = 1h, .silence = 1h});
    EXPECT_EQ(verdict, (HandshakeDeadline::Verdict{Kind::onTime, Duration::max()}));
}

}  // namespace
}  // namespace quorveline::nearby
