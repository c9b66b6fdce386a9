// The admission rules over virtual time: the rules one by one, then crowds of
// strangers from thousands of addresses beside honest peers on every kind of
// link, each row run to its end in a few milliseconds and its honest peers'
// times printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include "QuorvelineCore/admission/admission_policy.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using Action = AdmissionPolicy::Action;
using Arrival = AdmissionPolicy::Arrival;
using Duration = AdmissionPolicy::Duration;
using Kind = AdmissionPolicy::Action::Kind;
using Time = AdmissionPolicy::Time;

const Time t0{std::chrono::hours{1}};
const Arrival whole{true, 300, {}};
const Arrival unheard{};

// Small limits; the rules of places and line are tried with no round trip
// allowed and a short grace, the allowance on its own.
AdmissionPolicy::Limits small(std::size_t places, std::size_t perAddress, std::size_t line,
                              Duration allowance = {}) {
    AdmissionPolicy::Limits limits;
    limits.places = places;
    limits.placesPerAddress = perAddress;
    limits.waitingLine = line;
    limits.roundTripAllowance = allowance;
    limits.firstBytesGrace = 100ms;
    return limits;
}

std::vector<Action> only(std::vector<Action> actions, Kind kind) {
    std::erase_if(actions, [&](const Action& a) { return a.kind != kind; });
    for (auto& a : actions) {
        a.age = {};
        a.why = {};
    }
    return actions;
}

TEST(AdmissionPolicy, ANewcomerTakesThePlaceOfTheLongestStalledFromTheBusiestAddress) {
    AdmissionPolicy policy(small(4, 4, 8));
    // a holds three places, b one; b's is the oldest of all.
    policy.arrive(1, "b", whole, t0);
    policy.arrive(2, "a", whole, t0 + 100ms);
    policy.arrive(3, "a", whole, t0 + 200ms);
    policy.arrive(4, "a", whole, t0 + 300ms);
    // Nobody is past the minimum yet: the newcomer waits.
    EXPECT_EQ(only(policy.arrive(5, "c", whole, t0 + 900ms), Kind::makeWay).size(), 0u);
    EXPECT_TRUE(policy.isWaiting(5));
    EXPECT_EQ(policy.nextCheck(t0 + 900ms), t0 + 1s);
    // Progress keeps 2 young; a's longest stalled left is 3.
    policy.progress(2, t0 + 1100ms);
    const auto actions = policy.serve(t0 + 1250ms);
    EXPECT_EQ(actions, (std::vector<Action>{{Kind::makeWay, 3, 1050ms}, {Kind::place, 5}}));
}

TEST(AdmissionPolicy, OfTwoEligibleLinksOfTheBusiestAddressTheOneStalledLongestMakesWay) {
    // Address a holds links 1 and 2, b link 3; at the moment the waiter 9
    // comes both of a's are past their minimum. Link 1 came first, but its
    // peer's last progress may be the later one.
    struct Case {
        const char* name;
        std::size_t perAddress;    // 2: a is at its cap
        const char* waiterFrom;    // a newcomer of a, or of a new address
        Duration firstProgressAt;  // link 1's last progress (none: zero)
        AdmissionPolicy::Id leaving;
    };
    const Case cases[] = {
        {"a free place is gone: the busiest address's first eligible", 3, "c", {}, 1},
        {"its own newcomer at the cap: its first eligible", 2, "a", {}, 1},
        {"the later place, stalled longer", 3, "c", 300ms, 2},
        {"the later place, stalled longer, at the cap", 2, "a", 300ms, 2},
    };
    for (const auto& c : cases) {
        AdmissionPolicy policy(small(3, c.perAddress, 8));
        policy.arrive(1, "a", whole, t0 + 50ms);
        policy.arrive(3, "b", whole, t0);
        policy.arrive(2, "a", whole, t0 + 150ms);
        if (c.firstProgressAt != Duration{})
            policy.progress(1, t0 + c.firstProgressAt);
        // 3 is eligible first of all, 1 and 2 both by the time 9 comes.
        const Time now = t0 + 1500ms;
        ASSERT_GE(*policy.stalled(1, now), 1s) << c.name;
        ASSERT_GE(*policy.stalled(2, now), 1s) << c.name;
        EXPECT_EQ(only(policy.arrive(9, c.waiterFrom, whole, now), Kind::makeWay),
                  (std::vector<Action>{{Kind::makeWay, c.leaving}}))
            << c.name;
        EXPECT_TRUE(policy.isPlaced(9)) << c.name;
    }
}

TEST(AdmissionPolicy, OnlyPeerTurnsStallAndAnEndLeavesNothingBehind) {
    AdmissionPolicy policy(small(1, 1, 8));
    policy.arrive(1, "a", whole, t0);
    policy.awaitingUs(1);  // a person answers: not the peer's turn
    policy.arrive(2, "b", whole, t0 + 1s);
    EXPECT_TRUE(policy.serve(t0 + 60s).empty());
    policy.progress(1, t0 + 60s);
    EXPECT_TRUE(policy.serve(t0 + 60s + 999ms).empty());
    EXPECT_EQ(only(policy.serve(t0 + 61s), Kind::place), (std::vector<Action>{{Kind::place, 2}}));
    // An orderly end and a new try from the same address: served as anyone.
    policy.leave(2);
    EXPECT_EQ(only(policy.arrive(3, "b", unheard, t0 + 61s), Kind::place),
              (std::vector<Action>{{Kind::place, 3}}));
}

TEST(AdmissionPolicy, WaitersAreServedInArrivalOrderWithinTheirClass) {
    AdmissionPolicy policy(small(2, 2, 16));
    policy.arrive(1, "x", whole, t0);
    policy.arrive(2, "y", whole, t0);
    // In order of arrival: silent from a new address, whole from x (holding
    // a place), whole from new addresses, silent from y, then two from an
    // address the listener knows, silent and whole.
    policy.arrive(10, "n1", unheard, t0 + 1ms);
    policy.arrive(11, "x", whole, t0 + 2ms);
    policy.arrive(12, "n2", whole, t0 + 3ms);
    policy.arrive(13, "n3", whole, t0 + 4ms);
    policy.arrive(14, "y", unheard, t0 + 5ms);
    Arrival known = unheard;
    known.known = true;
    policy.arrive(15, "k", known, t0 + 5ms);
    known = whole;
    known.known = true;
    policy.arrive(16, "k", known, t0 + 5ms);
    std::vector<AdmissionPolicy::Id> served;
    Time now = t0 + 5ms;
    for (int round = 0; round < 7; ++round) {
        now += 3s;
        policy.progress(1, now);  // x's own link keeps answering
        for (const auto& a : policy.serve(now)) {
            if (a.kind == Kind::place) {
                served.push_back(a.id);
                policy.progress(a.id, now);
            }
        }
    }
    EXPECT_EQ(served, (std::vector<AdmissionPolicy::Id>{15, 16, 12, 13, 11, 10, 14}));
}

TEST(AdmissionPolicy, AnAddressAtItsCapMakesWayFromItsOwnInsteadOfRefusing) {
    AdmissionPolicy policy(small(64, 8, 128));
    // Eight silent links of one address; a phone behind the same address.
    for (AdmissionPolicy::Id id = 1; id <= 8; ++id)
        policy.arrive(id, "nat", unheard, t0);
    EXPECT_TRUE(policy.arrive(100, "nat", whole, t0 + 10ms).empty());
    EXPECT_TRUE(policy.isWaiting(100));
    EXPECT_EQ(only(policy.serve(t0 + 1s), Kind::place), (std::vector<Action>{{Kind::place, 100}}));
    EXPECT_EQ(policy.placedCount(), 8u);
}

TEST(AdmissionPolicy, AFullLineClosesTheSilentFirstAndStopsAcceptingWhenAllSpoke) {
    AdmissionPolicy policy(small(1, 1, 3));
    policy.arrive(1, "p", whole, t0);
    policy.arrive(2, "s", unheard, t0);
    policy.arrive(3, "w1", whole, t0);
    policy.arrive(4, "w2", whole, t0);
    // Full, the silent one within its grace: nothing to close yet.
    EXPECT_FALSE(policy.mayAccept(t0 + 50ms));
    EXPECT_EQ(policy.nextCheck(t0 + 50ms), t0 + 100ms);
    EXPECT_TRUE(policy.mayAccept(t0 + 100ms));
    EXPECT_EQ(only(policy.arrive(5, "w3", whole, t0 + 300ms), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 2}}));
    // Every waiter spoke: the listener leaves newcomers in the system's queue.
    EXPECT_FALSE(policy.mayAccept(t0 + 400ms));
    // One address past its share is trimmed from its newest.
    AdmissionPolicy crowded(small(2, 2, 3));
    crowded.arrive(1, "a", whole, t0);
    crowded.arrive(2, "a", whole, t0);
    crowded.arrive(3, "a", whole, t0);
    crowded.arrive(4, "b", whole, t0);
    crowded.arrive(5, "c", whole, t0);
    EXPECT_TRUE(crowded.mayAccept(t0));
    EXPECT_EQ(only(crowded.arrive(6, "d", whole, t0), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 3}}));
    // Of such an address's waiters that sent nothing yet, the one silent
    // longest: not its newcomer whose first bytes are on their way.
    AdmissionPolicy shared(small(1, 1, 2));
    shared.arrive(1, "a", unheard, t0);
    shared.arrive(2, "a", unheard, t0 + 10ms);
    shared.arrive(3, "a", unheard, t0 + 20ms);
    EXPECT_EQ(only(shared.arrive(4, "a", unheard, t0 + 30ms), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 2}}));
}

TEST(AdmissionPolicy, AMessageArrivingAtAnHonestPaceIsProgressAndATrickleIsNot) {
    // A placed connection that owes a message, a waiter behind it; whether
    // the connection makes way after `after`, its message arriving as given.
    struct Case {
        const char* name;
        std::size_t bytesPerStep;
        Duration step;
        Duration after;
        bool makesWay;
    };
    const Case cases[] = {
        {"1 Mbit/s for 3 s", 1250, 10ms, 3s, false},
        {"16 kbit/s for 3 s", 200, 100ms, 3s, false},
        {"a byte every 0.9 s", 1, 900ms, 2700ms, true},
        {"64 bytes every 0.9 s", 64, 900ms, 2700ms, true},
        {"nothing at all", 0, 100ms, 2500ms, true},
    };
    for (const auto& c : cases) {
        AdmissionPolicy policy(small(1, 1, 8));
        policy.arrive(1, "phone", whole, t0);
        policy.progress(1, t0);
        policy.arrive(2, "stranger", whole, t0);
        bool madeWay = false;
        for (Time now = t0 + c.step; now <= t0 + c.after && !madeWay; now += c.step) {
            policy.heard(1, c.bytesPerStep, now);
            madeWay = !only(policy.serve(now), Kind::makeWay).empty();
        }
        EXPECT_EQ(madeWay, c.makesWay) << c.name;
    }
}

TEST(AdmissionPolicy, BytesPastWhatAnHonestPeerOwesAreNoProgress) {
    // A placed connection owes a message of `owedAtMost` bytes at most from
    // an honest peer, a waiter behind it; its peer sends `bytes` at `pace`
    // B/s. Whether it makes way within `after`, or its message is whole first.
    struct Case {
        const char* name;
        std::size_t owedAtMost;
        std::size_t pace;
        std::size_t bytes;
        Duration after;
        bool makesWay;
    };
    constexpr std::size_t flight = ControlServer::largestLastTlsFlight;
    const Case cases[] = {
        {"an RSA-4096 phone's last flight at the honest pace", flight, 2048, 1861, 5s, false},
        {"a flight at the honest pace up to the largest", flight, 2048, flight, 5s, false},
        {"a 14-KB certificate at 2.5 KiB/s", flight, 2560, 14000, 2700ms, true},
        {"a 14-KB certificate at 4 KiB/s", flight, 4096, 14000, 2100ms, true},
        {"a 16-KiB first frame at 2.5 KiB/s", ControlServer::largestHandshakeFrame, 2560, 16384,
         2700ms, true},
        {"a 14-KB certificate at 2.5 KiB/s, any size owed", AdmissionPolicy::anySize, 2560, 14000,
         5600ms, false},
    };
    constexpr Duration step = 100ms;
    for (const auto& c : cases) {
        AdmissionPolicy policy(small(1, 1, 8));
        policy.arrive(1, "peer", whole, t0);
        policy.progress(1, t0, c.owedAtMost);
        policy.arrive(2, "stranger", whole, t0);
        bool madeWay = false;
        std::size_t sent = 0;
        for (Time now = t0 + step; now <= t0 + c.after && !madeWay && sent < c.bytes; now += step) {
            const std::size_t chunk = std::min(c.pace / 10, c.bytes - sent);
            sent += chunk;
            policy.heard(1, chunk, now);
            if (sent == c.bytes)
                policy.progress(1, now);
            madeWay = !only(policy.serve(now), Kind::makeWay).empty();
        }
        EXPECT_EQ(madeWay, c.makesWay) << c.name;
        if (!c.makesWay) {
            EXPECT_EQ(sent, c.bytes) << c.name << ": not whole in time";
        }
    }
}

TEST(AdmissionPolicy, WithPlacesShortTheOneFurthestFromDoneMakesWay) {
    // Links 1 and 2, of two addresses, hold the only places, their peers'
    // turns begun at t0 (2's `bLater` after); each sends its owed message
    // at `pace` B/s in steps of 100 ms, announcing its size (anySize: not
    // announced), owing `owedAtMost` at most. A waiter comes at `at`: who
    // makes way for it, if anyone (0: nobody).
    struct Sender {
        std::size_t pace;
        std::size_t announced;
        std::size_t owedAtMost;
    };
    struct Case {
        const char* name;
        Sender a;
        Sender b;
        Duration at;
        AdmissionPolicy::Id leaving;
        Duration bLater{};
    };
    constexpr auto any = AdmissionPolicy::anySize;
    constexpr std::size_t offer = 5'300'000;  // the most an introduction may have
    const Sender nearDone{64'000, 460'000, offer};
    const Case cases[] = {
        {"5,000,000 bytes at 2.2 KiB/s beside an offer at 512 kbit/s",
         {2250, 5'000'000, offer},
         nearDone,
         1200ms,
         1},
        {"the same unannounced: what it may still owe, at its pace",
         {2250, any, 1'048'576},
         nearDone,
         1200ms,
         1},
        {"the offer itself, furthest from done of two",
         nearDone,
         {2250, 1'000'000, offer},
         1200ms,
         2},
        {"of two that cannot finish in time, the slower",
         {2250, 1'000'000, offer},
         {4000, 1'000'000, offer},
         1200ms,
         1},
        {"a small message announced does not save a trickle",
         {10, 4096, 16'384},
         nearDone,
         1200ms,
         1},
        {"announced past what it may owe: never whole, however fast",
         {1'000'000, 2'000'000, 1'048'576},
         nearDone,
         1200ms,
         1},
        {"a small message at its pace is near done: nobody goes",
         {2250, 4096, 16'384},
         nearDone,
         1200ms,
         0},
        {"within the allowance nobody goes, however far from done",
         {2250, 5'000'000, offer},
         nearDone,
         900ms,
         0},
        {"nothing sent by either: the one stalled longer",
         {0, any, offer},
         {0, any, offer},
         1500ms,
         2,
         -200ms},
        {"a trickle stalled longer before one silent since its later turn",
         {10, any, offer},
         {0, any, offer},
         1500ms,
         1,
         300ms},
        {"one that cannot be whole, however fast, before one stalled",
         {1'000'000, 2'000'000, 1'048'576},
         {0, any, offer},
         1500ms,
         1,
         100ms},
        // A phone behind a round trip longer than the allowance, silent as
        // it waits out its turn, stays while the stranger goes.
        {"5,000,000 bytes at 2.2 KiB/s beside one stalled a little past its allowance",
         {2250, 5'000'000, offer},
         {0, any, offer},
         2600ms,
         1},
        {"one silent for 20 s beside one whose message would be whole 6 s past the cap",
         {28'000, 1'000'000, offer},
         {0, any, offer},
         1200ms,
         2,
         -20s},
    };
    constexpr Duration step = 100ms;
    for (const auto& c : cases) {
        AdmissionPolicy policy(small(2, 2, 8));
        const Time bStarts = t0 + c.bLater;
        policy.arrive(1, "a", whole, std::min(t0, bStarts));
        policy.arrive(2, "b", whole, std::min(t0, bStarts));
        policy.progress(1, t0, c.a.owedAtMost);
        policy.progress(2, bStarts, c.b.owedAtMost);
        for (Time now = std::min(t0, bStarts) + step; now <= t0 + c.at; now += step) {
            for (const auto& [id, sender, from] :
                 {std::tuple{AdmissionPolicy::Id{1}, c.a, t0},
                  std::tuple{AdmissionPolicy::Id{2}, c.b, bStarts}}) {
                if (sender.pace > 0 && now > from)
                    policy.heard(id, std::max<std::size_t>(sender.pace / 10, 1), now,
                                 sender.announced);
            }
        }
        const auto leaving = only(policy.arrive(9, "n", whole, t0 + c.at), Kind::makeWay);
        if (c.leaving == 0) {
            EXPECT_TRUE(leaving.empty()) << c.name << ": " << leaving.front().id << " made way";
            EXPECT_TRUE(policy.isWaiting(9)) << c.name;
        } else {
            EXPECT_EQ(leaving, (std::vector<Action>{{Kind::makeWay, c.leaving}})) << c.name;
            EXPECT_TRUE(policy.isPlaced(9)) << c.name;
        }
    }
}

TEST(AdmissionPolicy, ASlowRoundTripIsNoStall) {
    // Whether the placed connection 1 makes way for a waiter at `at` after
    // its turn began at `turn`, each case building its history first.
    struct Case {
        const char* name;
        std::function<void(AdmissionPolicy&)> history;
        Time turn;
        Duration allowed;
        bool allowUnseen = false;
        Duration answerGrace = 1s;
    };
    const Case cases[] = {
        {"a whole first message that waited in the system's queue: nothing unseen is given",
         [](AdmissionPolicy& p) {
             p.arrive(1, "stranger", Arrival{true, 300, 1ms}, t0);
             p.progress(1, t0);
         },
         t0, 1001ms},
        {"the same where the listener allows the unseen: the whole allowance until it answers",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", Arrival{true, 300, 1ms}, t0);
             p.progress(1, t0);
         },
         t0, 2500ms, true},
        {"and once it answered, what it showed",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", Arrival{true, 300, 1ms}, t0);
             p.progress(1, t0);
             p.progress(1, t0 + 200ms);
         },
         t0 + 200ms, 1200ms, true},
        {"a relay's first message that came before it was taken: the system's opening trip",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", Arrival{true, 300, 1ms, 750ms}, t0);
             p.progress(1, t0);
         },
         t0, 2500ms},
        {"its first bytes seen 400 ms after it was taken, late in the queue: at least that",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", unheard, t0);
             p.heard(1, 100, t0 + 400ms);
             p.progress(1, t0 + 500ms);
         },
         t0 + 500ms, 1800ms},
        {"a relay taken 500 ms after it connected, its first bytes 100 ms later: the whole trip",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", Arrival{.connectedAgo = 500ms}, t0);
             p.heard(1, 100, t0 + 100ms);
             p.progress(1, t0 + 200ms);
         },
         t0 + 200ms, 2200ms},
        {"a whole first message here when taken 3 s after the connection: the wait is no trip",
         [](AdmissionPolicy& p) {
             p.arrive(1, "stranger",
                      Arrival{.whole = true, .bytes = 300, .roundTrip = 1ms, .connectedAgo = 3s},
                      t0);
             p.progress(1, t0);
         },
         t0, 1001ms},
        {"a relay's, seen by the system 600 ms after the connection, taken 2 s later: the 600",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone",
                      Arrival{.whole = true,
                              .bytes = 300,
                              .roundTrip = 1ms,
                              .openingTrip = 600ms,
                              .connectedAgo = 2600ms},
                      t0);
             p.progress(1, t0);
         },
         t0, 2200ms},
        {"a peer accepted at once, its first message right behind: near",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", whole, t0);
             p.progress(1, t0);
         },
         t0, 1000ms},
        {"a relay: its first bytes a one-way trip, its answer a round trip and its work",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", unheard, t0);
             p.heard(1, 100, t0 + 600ms);
             p.progress(1, t0 + 700ms);
             p.progress(1, t0 + 2s);  // answered 1.3 s after ours
         },
         t0 + 2s, 2300ms},
        {"the system's measure of the link",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", Arrival{true, 300, 900ms}, t0);
             p.progress(1, t0);
             p.progress(1, t0 + 100ms);
         },
         t0 + 100ms, 1900ms},
        {"a peer near by, once it answered",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", Arrival{true, 300, 1ms}, t0);
             p.progress(1, t0);
             p.progress(1, t0 + 50ms);
         },
         t0 + 50ms, 1050ms},
        {"a short grace after ours: once answered, a stranger near by holds that and its trip",
         [](AdmissionPolicy& p) {
             p.arrive(1, "stranger", Arrival{true, 300, 1ms}, t0);
             p.progress(1, t0);
         },
         t0, 251ms, false, 250ms},
        {"its first turn, ours to read and answer, keeps the whole of makeWayAfter",
         [](AdmissionPolicy& p) {
             p.arrive(1, "stranger", Arrival{true, 300, 1ms}, t0);
         },
         t0, 1001ms, false, 250ms},
        {"a relay, once answered: the round trip it showed and the grace",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", unheard, t0);
             p.heard(1, 100, t0 + 600ms);
             p.progress(1, t0 + 700ms);
         },
         t0 + 700ms, 1450ms, false, 250ms},
        {"an answer slower than the allowance counts up to it",
         [](AdmissionPolicy& p) {
             p.arrive(1, "phone", whole, t0);
             p.progress(1, t0);
             p.progress(1, t0 + 4s);
         },
         t0 + 4s, 2500ms},
    };
    for (const auto& c : cases) {
        auto limits = small(1, 1, 8, 1500ms);
        limits.allowUnseen = c.allowUnseen;
        limits.answerGrace = c.answerGrace;
        AdmissionPolicy policy(limits);
        c.history(policy);
        policy.arrive(2, "stranger", whole, c.turn);
        EXPECT_TRUE(only(policy.serve(c.turn + c.allowed - 1ms), Kind::makeWay).empty()) << c.name;
        EXPECT_EQ(only(policy.serve(c.turn + c.allowed), Kind::makeWay),
                  (std::vector<Action>{{Kind::makeWay, 1}}))
            << c.name;
    }
}

TEST(AdmissionPolicy, OurOwnPauseIsNotThePeersStall) {
    // The phone's message began arriving, then this side paused its reading
    // for 5 s, a waiter behind it: whether it makes way, and when.
    struct Case {
        const char* name;
        bool bytesHere;  // the system holds bytes of its message meanwhile
        Duration makesWayAt;
    };
    const Case cases[] = {
        {"its bytes wait for us: its clock stands still through the pause", true, 6200ms},
        {"nothing of it waits: the peer stalls as any", false, 1200ms},
    };
    for (const auto& c : cases) {
        AdmissionPolicy policy(small(1, 1, 8));
        policy.arrive(1, "phone", whole, t0);
        policy.progress(1, t0);
        policy.heard(1, 2048, t0 + 200ms);
        if (c.bytesHere)
            policy.pausedByUs(1, t0 + 200ms);
        policy.arrive(2, "stranger", whole, t0 + 200ms);
        for (Time now = t0 + 300ms; now < t0 + c.makesWayAt; now += 100ms)
            ASSERT_TRUE(only(policy.serve(now), Kind::makeWay).empty()) << c.name;
        if (c.bytesHere) {
            EXPECT_EQ(policy.stalled(1, t0 + 5s), Duration::zero()) << c.name;
            policy.resumedByUs(1, t0 + 5200ms);
        }
        EXPECT_TRUE(only(policy.serve(t0 + c.makesWayAt - 1ms), Kind::makeWay).empty()) << c.name;
        EXPECT_EQ(only(policy.serve(t0 + c.makesWayAt), Kind::makeWay),
                  (std::vector<Action>{{Kind::makeWay, 1}}))
            << c.name;
    }
}

TEST(AdmissionPolicy, BytesThatWaitForUsUnreadKeepAPlaceOnceATurn) {
    // The phone owes a message of 10 bytes at most and sent them all; it is
    // due to make way its grace after its turn began, a waiter behind it, while its
    // peer's bytes wait unread (or not) when it is due: whether, and when, it
    // makes way.
    struct Case {
        const char* name;
        bool unread;                     // its peer's bytes wait unread from 1 s on
        std::optional<Duration> readAt;  // bytes read then, past what it owes
        std::optional<Duration> turnAt;  // its message read whole then
        Duration makesWayAt;
        Duration answerGrace = 1s;  // when it is due
    };
    const Case cases[] = {
        {"nothing of it waits unread: it makes way when due", false, {}, {}, 1000ms},
        {"its bytes wait unread: kept once, for makeWayAfter at most", true, {}, {}, 2000ms},
        {"the bytes that kept it are read, nothing it owes: it makes way at once",
         true,
         1300ms,
         {},
         1300ms},
        {"the message it owed is read whole: a new turn, kept once more", true, {}, 1300ms, 3300ms},
        {"a short grace after ours: its bytes unread still keep it the whole makeWayAfter",
         true,
         {},
         {},
         1250ms,
         250ms},
    };
    for (const auto& c : cases) {
        auto limits = small(1, 1, 8);
        limits.answerGrace = c.answerGrace;
        AdmissionPolicy policy(limits);
        bool unread = false;
        policy.unreadHere([&](AdmissionPolicy::Id id) { return id == 1 && unread; });
        policy.arrive(1, "phone", whole, t0);
        policy.progress(1, t0, 10);
        policy.heard(1, 10, t0);
        policy.arrive(2, "stranger", whole, t0 + 200ms);
        unread = c.unread;
        for (Time now = t0 + c.answerGrace;; now += 50ms) {
            const bool read = c.readAt && now == t0 + *c.readAt;
            const bool turn = c.turnAt && now == t0 + *c.turnAt;
            if (read)
                policy.heard(1, 100, now);
            if (turn)
                policy.progress(1, now, 10);
            if (now < t0 + c.makesWayAt) {
                ASSERT_TRUE(only(policy.serve(now), Kind::makeWay).empty())
                    << c.name << " at " << (now - t0) / 1ms << " ms";
                continue;
            }
            if (!read) {
                EXPECT_TRUE(policy.isSpared(1) == c.unread) << c.name;
                EXPECT_TRUE(only(policy.serve(now - 1ms), Kind::makeWay).empty()) << c.name;
            }
            EXPECT_EQ(only(policy.serve(now), Kind::makeWay),
                      (std::vector<Action>{{Kind::makeWay, 1}}))
                << c.name;
            break;
        }
        EXPECT_TRUE(policy.isPlaced(2)) << c.name;
    }
}

TEST(AdmissionPolicy, AWaiterWhoseFirstMessageArrivesSteadilyIsNotSilent) {
    AdmissionPolicy policy(small(1, 1, 2));
    policy.arrive(1, "holder", whole, t0);
    policy.arrive(2, "paced", unheard, t0);
    policy.arrive(3, "stalled", Arrival{false, 1, {}}, t0);
    // The paced one's bytes come every 100 ms, the other's never again.
    for (int i = 1; i <= 5; ++i)
        policy.heard(2, 210, t0 + 100ms * i);
    const Time now = t0 + 500ms;
    EXPECT_TRUE(policy.mayAccept(now));
    EXPECT_EQ(only(policy.arrive(4, "new", unheard, now), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 3}}))
        << "the waiter silent longest goes first";
}

// ---- crowds over virtual time ----------------------------------------------

enum class Behaviour {
    honest,         // each message a round trip and its work after ours, to the end
    silent,         // connects and sends nothing
    trickle,        // a byte every 0.85 s, never a whole message
    oneByte,        // one byte, then nothing
    stallAfterOne,  // its first message, then nothing
    stallLater,     // two messages, then nothing (a paused holder, a pinger)
    cancels,        // honest, but ends after its second message
    pacedFrame,     // its first message, then a frame of 1,000,000 bytes at 2.5 KiB/s
    asksPerson,     // honest, but its last message asks the person, and it waits on them
};

struct Peer {
    Behaviour behaviour = Behaviour::honest;
    std::string address;
    Time arrives{};
    // A relay's round trip: only the peer's timing shows it. Otherwise the
    // system measures it and the first message travels behind the connection.
    Duration roundTrip = 50ms;
    bool relayed = false;
    Duration work = 20ms;  // its own, before each answer
    int messages = 4;      // whole messages its handshake takes, the first included
    std::size_t messageBytes = 300;
    std::size_t lastMessageBytes = 300;
    double bytesPerSecond = 1e6;
    bool renew = false;  // a new one like it, from a new address, once it ends
    int identity = 0;    // asksPerson: the certificate it asks with
    Duration bound = 15s;
    // How long this side pauses the reading of its last message, once its
    // first bytes are in, while the rest waits in the system.
    Duration pausedByUs{};
    std::optional<Time> resumes;
    // outcome
    bool awaitingPerson = false;
    std::optional<Time> placed;
    std::optional<Time> done;
    bool closed = false;
    bool waiting = false;
    int sent = 0;  // whole messages
    // the message under way
    int current = 0;
    Time messageStarts{};
    std::size_t delivered = 0;
    int synTries = 0;
    Time connected{};  // when the system made its connection
};

struct Crowd {
    std::vector<Peer> peers;
    Peer& add(Behaviour b, const std::string& address, Time at) {
        Peer peer;
        peer.behaviour = b;
        peer.address = address;
        peer.arrives = at;
        peers.push_back(std::move(peer));
        return peers.back();
    }
    // `count` strangers from one-time addresses spread over many /16s.
    void strangers(Behaviour b, int count, Time from, std::chrono::microseconds every,
                   int offset = 0, bool renew = false) {
        for (int i = 0; i < count; ++i)
            add(b, oneTime(offset + i), from + every * i).renew = renew;
    }
    static std::string oneTime(int n) {
        return "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) +
               "." + std::to_string(n % 256);
    }
};

// Runs a crowd through the policy as a listener does: accepts while it may
// (the rest wait in the system's queue, in order, and past that queue a
// connect is tried again as the system does), reports bytes as they arrive,
// places, closes, wakes at the moments the policy names, and ends handshakes
// at their deadlines. A link whose request waits on the person is bounded as
// the control server bounds it: one of a certificate (the newer request
// replacing the older), personQueue in all (past them it is refused), each
// until answerDeadline.
class Simulation {
  public:
    static constexpr auto handshakeDeadline = 10s;
    static constexpr auto stepDeadline = 5s;
    static constexpr std::size_t personQueue = ControlServer::pairingsAwaitingPerson;
    static constexpr auto answerDeadline = 120s;
    static constexpr std::size_t acceptQueue = 4096;
    static constexpr auto chunkEvery = 10ms;

    Simulation(AdmissionPolicy::Limits limits, Crowd crowd)
        : policy_(limits), peers_(std::move(crowd.peers)) {}

    void run(Time until) {
        for (std::size_t i = 0; i < peers_.size(); ++i)
            at(peers_[i].arrives, Event::connect, i);
        while (!events_.empty() && events_.top().when <= until) {
            const auto event = events_.top();
            events_.pop();
            now_ = event.when;
            handle(event);
            drainBacklog();
            if (event.kind == Event::wake && wakeAt_ == now_)
                wakeAt_.reset();
            // One wake pending at a time, at the earliest moment named.
            const auto next = policy_.nextCheck(now_);
            if (next && *next > now_ && (!wakeAt_ || *next < *wakeAt_)) {
                wakeAt_ = next;
                at(*next, Event::wake, 0);
            }
        }
    }

    const std::vector<Peer>& peers() const { return peers_; }
    std::size_t mostAwaitingPerson() const { return mostAwaitingPerson_; }
    std::size_t mostWaiting() const { return mostWaiting_; }
    std::size_t mostPlaced() const { return mostPlaced_; }

  private:
    enum class Event { connect, chunk, deadline, wake, resume };
    struct Scheduled {
        Time when;
        std::uint64_t order;
        Event kind;
        std::size_t peer;
        int step;  // the message or deadline belongs to this step
        bool operator>(const Scheduled& o) const {
            return std::tie(when, order) > std::tie(o.when, o.order);
        }
    };

    void at(Time when, Event kind, std::size_t peer, int step = 0) {
        events_.push(Scheduled{when, order_++, kind, peer, step});
    }

    static int messagesSent(const Peer& p) {
        switch (p.behaviour) {
            case Behaviour::honest:
            case Behaviour::asksPerson:
                return p.messages;
            case Behaviour::silent:
                return 0;
            case Behaviour::trickle:
            case Behaviour::oneByte:
            case Behaviour::stallAfterOne:
                return 1;
            case Behaviour::stallLater:
            case Behaviour::cancels:
            case Behaviour::pacedFrame:
                return 2;
        }
        return 0;
    }

    std::size_t bytesOf(const Peer& p, int message) const {
        if (p.behaviour == Behaviour::trickle ||
            (p.behaviour == Behaviour::pacedFrame && message == 2))
            return 1'000'000;
        return message == p.messages ? p.lastMessageBytes : p.messageBytes;
    }

    double rateOf(const Peer& p) const {
        if (p.behaviour == Behaviour::pacedFrame && p.current == 2)
            return 2560;
        return p.behaviour == Behaviour::trickle ? 1 / 0.85 : p.bytesPerSecond;
    }

    // Message `message` of the peer starts arriving at `when`.
    void startMessage(std::size_t index, int message, Time when) {
        Peer& p = peers_[index];
        if (message > messagesSent(p))
            return;
        p.current = message;
        p.messageStarts = when;
        p.delivered = 0;
        at(when, Event::chunk, index, message);
    }

    std::size_t arrivedBy(const Peer& p, Time when) const {
        if (p.behaviour == Behaviour::oneByte)
            return when >= p.messageStarts ? 1 : 0;
        if (when < p.messageStarts)
            return 0;
        const double seconds = std::chrono::duration<double>(when - p.messageStarts).count();
        // A message is at least one segment: its first bytes come together.
        const double bytes = std::max(1.0, seconds * rateOf(p));
        return std::min(bytesOf(p, p.current), static_cast<std::size_t>(bytes));
    }

    void handle(const Scheduled& e) {
        Peer& p = peers_[e.peer];
        switch (e.kind) {
            case Event::connect:
                if (backlog_.size() >= acceptQueue) {
                    // The system drops the SYN; the peer tries again later.
                    at(now_ + 1s * (1 << std::min(p.synTries++, 5)), Event::connect, e.peer);
                    return;
                }
                p.connected = now_;
                if (!backlog_.empty() || !policy_.mayAccept(now_))
                    backlog_.push_back(e.peer);
                else
                    accept(e.peer);
                return;
            case Event::chunk:
                chunk(e.peer, e.step);
                break;
            case Event::deadline:
                // Step deadlines belong to their step (a message still
                // arriving carries it on); the whole one (-1) always.
                if (p.closed || p.done || !p.placed)
                    return;
                // Waiting on the person, only the answer's deadline (-2) ends it.
                if (p.awaitingPerson != (e.step == -2))
                    return;
                if (e.step >= 0 && (e.step != p.sent || inFlight(p)))
                    return;
                end(e.peer);
                break;
            case Event::wake:
                break;
            case Event::resume:
                if (p.closed || p.done)
                    return;
                policy_.resumedByUs(e.peer, now_);
                chunk(e.peer, e.step);
                break;
        }
        apply(policy_.serve(now_));
    }

    bool inFlight(const Peer& p) const {
        return p.current > p.sent && p.delivered > 0 && p.behaviour != Behaviour::oneByte;
    }

    void chunk(std::size_t index, int message) {
        Peer& p = peers_[index];
        if (p.closed || p.done || message != p.current || (!p.placed && !p.waiting))
            return;
        const std::size_t now = arrivedBy(p, now_);
        const std::size_t fresh = now - p.delivered;
        p.delivered = now;
        const bool complete = now >= bytesOf(p, message) && p.behaviour != Behaviour::oneByte;
        if (!complete) {
            if (fresh > 0)
                policy_.heard(index, fresh, now_);
            if (p.pausedByUs > Duration::zero() && p.placed && message == p.messages &&
                !p.resumes) {
                // The rest of it waits in the system while this side holds it.
                p.resumes = now_ + p.pausedByUs;
                policy_.pausedByUs(index, now_);
                at(*p.resumes, Event::resume, index, message);
                return;
            }
            if (p.behaviour != Behaviour::oneByte) {
                const auto gap = std::max<Duration>(
                    chunkEvery, std::chrono::duration_cast<Duration>(
                                    std::chrono::duration<double>(1 / rateOf(p))));
                at(now_ + gap, Event::chunk, index, message);
            }
            return;
        }
        if (!p.placed) {
            policy_.heardWhole(index, now_);  // read once it has its place
            return;
        }
        wholeMessage(index);
    }

    // The peer's message `p.current` is whole and read.
    void wholeMessage(std::size_t index) {
        Peer& p = peers_[index];
        p.sent = p.current;
        if (p.behaviour == Behaviour::honest && p.sent >= p.messages) {
            p.done = now_;  // its handshake is over: out of admission
            policy_.leave(index);
            return;
        }
        if (p.behaviour == Behaviour::asksPerson && p.sent >= p.messages) {
            askPerson(index);
            return;
        }
        if (p.behaviour == Behaviour::cancels && p.sent >= 2) {
            p.closed = true;  // an orderly end, before its offer
            policy_.leave(index);
            return;
        }
        policy_.progress(index, now_);
        at(now_ + stepDeadline, Event::deadline, index, p.sent);
        // Our answer, then its own: a round trip and its work.
        startMessage(index, p.sent + 1, now_ + p.roundTrip + p.work);
    }

    void askPerson(std::size_t index) {
        const int identity = peers_[index].identity;
        const auto older = awaitingPerson_.find(identity);
        if (older != awaitingPerson_.end()) {
            end(older->second);  // may renew it: peers_ grows
        } else if (awaitingPerson_.size() >= personQueue) {
            end(index);
            return;
        }
        Peer& p = peers_[index];
        awaitingPerson_[identity] = index;
        mostAwaitingPerson_ = std::max(mostAwaitingPerson_, awaitingPerson_.size());
        p.awaitingPerson = true;
        policy_.awaitingUs(index);
        at(now_ + answerDeadline, Event::deadline, index, -2);
    }

    void accept(std::size_t index) {
        Peer& p = peers_[index];
        p.waiting = true;
        Arrival arrival;
        arrival.roundTrip = p.relayed ? Duration{} : p.roundTrip;
        // Both listeners tell how long the system held it.
        arrival.connectedAgo = now_ - p.connected;
        if (messagesSent(p) > 0 && p.current == 0) {
            // Its first message leaves as soon as it is connected: behind the
            // connection's own segments, or a one-way trip through a relay.
            startMessage(index, 1, p.connected + (p.relayed ? p.roundTrip / 2 : Duration{}));
            p.delivered = arrivedBy(p, now_);
            arrival.bytes = p.delivered;
            arrival.whole = p.delivered >= bytesOf(p, 1) && p.behaviour != Behaviour::oneByte;
            // The system saw how long after the connection they came.
            if (p.delivered > 0)
                arrival.openingTrip = p.relayed ? p.roundTrip / 2 : Duration{};
        }
        apply(policy_.arrive(index, p.address, arrival, now_));
        mostWaiting_ = std::max(mostWaiting_, policy_.waitingCount());
        mostPlaced_ = std::max(mostPlaced_, policy_.placedCount());
    }

    void drainBacklog() {
        while (!backlog_.empty() && policy_.mayAccept(now_)) {
            const auto index = backlog_.front();
            backlog_.pop_front();
            accept(index);
        }
    }

    void end(std::size_t index) {
        Peer& p = peers_[index];
        p.closed = true;
        p.waiting = false;
        if (p.awaitingPerson) {
            p.awaitingPerson = false;
            awaitingPerson_.erase(p.identity);
        }
        policy_.leave(index);
        if (p.renew) {
            // The same kind again at once, from an address never seen.
            Peer next;
            next.behaviour = p.behaviour;
            next.identity = p.identity;
            next.address = Crowd::oneTime(static_cast<int>(100000 + peers_.size()));
            next.arrives = now_;
            next.renew = true;
            peers_.push_back(std::move(next));
            at(now_, Event::connect, peers_.size() - 1);
        }
    }

    void apply(const std::vector<Action>& actions) {
        for (const auto& a : actions) {
            Peer& p = peers_[a.id];
            if (a.kind != Kind::place) {
                end(a.id);
                continue;
            }
            p.waiting = false;
            p.placed = now_;
            at(now_ + handshakeDeadline, Event::deadline, a.id, -1);
            at(now_ + stepDeadline, Event::deadline, a.id, 0);
            // A first message already whole is read at once.
            if (p.current == 1 && p.delivered >= bytesOf(p, 1) && p.behaviour != Behaviour::oneByte)
                wholeMessage(a.id);
        }
        mostPlaced_ = std::max(mostPlaced_, policy_.placedCount());
    }

    AdmissionPolicy policy_;
    std::vector<Peer> peers_;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> events_;
    std::deque<std::size_t> backlog_;
    std::uint64_t order_ = 0;
    Time now_ = t0;
    std::optional<Time> wakeAt_;
    std::size_t mostWaiting_ = 0;
    std::size_t mostPlaced_ = 0;
    std::map<int, std::size_t> awaitingPerson_;  // by certificate
    std::size_t mostAwaitingPerson_ = 0;
};

struct CrowdRow {
    const char* name;
    Crowd (*build)(const AdmissionPolicy::Limits& limits);
};

// The rows run under each listener's limits: Quick Share keeps the policy's,
// the control server fewer places (its TLS handshakes cost more).
struct ListenerLimits {
    const char* name;
    AdmissionPolicy::Limits limits;
};
const ListenerLimits listenerLimits[] = {
    {"QuickShare", AdmissionPolicy::Limits{}},
    {"ControlServer", ControlServer::networkAdmission},
};

// Honest phones arrive among the strangers at these offsets.
std::vector<Peer*> phones(Crowd& c, std::initializer_list<std::chrono::milliseconds> at,
                          Duration roundTrip = 50ms, const std::string& address = "10.0.0.2") {
    std::vector<Peer*> added;
    // The pointers stay valid while the caller sets the phones up.
    c.peers.reserve(c.peers.size() + at.size());
    for (const auto offset : at) {
        Peer& phone = c.add(Behaviour::honest, address, t0 + offset);
        phone.roundTrip = roundTrip;
        phone.messages = 6;
        added.push_back(&phone);
    }
    return added;
}

void bound(const std::vector<Peer*>& peers, Duration bound) {
    for (Peer* p : peers)
        p->bound = bound;
}

const CrowdRow crowdRows[] = {
    {"stalled first messages, 300 at once before the phone",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 300, t0, 0us);
         phones(c, {5ms, 2s});
         return c;
     }},
    {"130 stalled just after the phone",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         phones(c, {0ms});
         c.strangers(Behaviour::stallAfterOne, 130, t0 + 1ms, 10us);
         return c;
     }},
    {"silent links, 400 renewed every second for 30 s",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         for (int wave = 0; wave < 30; ++wave)
             c.strangers(Behaviour::silent, 400, t0 + 1s * wave, 2500us, 400 * wave);
         phones(c, {500ms, 7s, 15s, 29s}, 300ms);
         return c;
     }},
    {"trickling a byte every 0.85 s, 256 of them, phones throughout",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::trickle, 256, t0, 1ms);
         phones(c, {100ms, 3s, 9s});
         return c;
     }},
    {"paused holders, 64, then a one-file sender",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallLater, 64, t0, 100us);
         phones(c, {1s, 1500ms});
         return c;
     }},
    {"19 stalled ClientHellos a second for a minute, slow phones every 5 s",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 19 * 60, t0, 52632us);
         for (int i = 0; i < 12; ++i)
             c.add(Behaviour::honest, "10.0.0.2", t0 + 5s * i + 1s).roundTrip = 600ms;
         return c;
     }},
    {"a retry right after a cancel, beside a churning crowd",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 600, t0, 20ms);
         for (int i = 0; i < 5; ++i) {
             c.add(Behaviour::cancels, "10.0.0.2", t0 + 2s * i + 1s);
             c.add(Behaviour::honest, "10.0.0.2", t0 + 2s * i + 1300ms).messages = 6;
         }
         return c;
     }},
    {"an address shared with 8 silent links",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         for (int i = 0; i < 8; ++i)
             c.add(Behaviour::silent, "10.0.0.2", t0 + 1ms * i);
         phones(c, {20ms, 300ms, 2s});
         return c;
     }},
    {"one address flooding 5,000 stalled links at once",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         for (int i = 0; i < 5000; ++i)
             c.add(Behaviour::stallAfterOne, "10.9.9.9", t0 + 10us * i);
         phones(c, {10ms, 3s});
         return c;
     }},
    {"a burst of every kind from one-time addresses, then a minute of them",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         int n = 0;
         for (const auto kind : {Behaviour::silent, Behaviour::trickle, Behaviour::stallAfterOne,
                                 Behaviour::stallLater}) {
             c.strangers(kind, 100, t0, 100us, n);
             c.strangers(kind, 900, t0 + 1s, 66ms, n + 100);
             n += 1000;
         }
         phones(c, {200ms, 800ms, 20s, 45s}, 600ms);
         return c;
     }},
    {"an introduction at 1 Mbit/s, whole after 3 s, every place taken and a thousand waiting",
     [](const AdmissionPolicy::Limits& limits) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, static_cast<int>(limits.places) + 1000, t0, 20us, 0,
                     true);
         for (Peer* phone : phones(c, {1s, 8s, 20s})) {
             phone->lastMessageBytes = 375'000;
             phone->bytesPerSecond = 125'000;
         }
         return c;
     }},
    {"a round trip of 0.9 s through a relay, every place taken and a thousand waiting",
     [](const AdmissionPolicy::Limits& limits) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, static_cast<int>(limits.places) + 1000, t0, 20us, 0,
                     true);
         for (Peer* phone : phones(c, {1s, 8s, 20s}, 900ms)) {
             phone->relayed = true;
             phone->work = 300ms;
             phone->messages = 4;
         }
         return c;
     }},
    {"a round trip of 1.2 s through a relay, every place taken and a thousand waiting",
     [](const AdmissionPolicy::Limits& limits) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, static_cast<int>(limits.places) + 1000, t0, 20us, 0,
                     true);
         for (Peer* phone : phones(c, {1s, 8s, 20s}, 1200ms)) {
             phone->relayed = true;
             phone->work = 200ms;
             phone->messages = 4;
         }
         return c;
     }},
    {"1,000 stalled strangers from one-time addresses, renewed at once",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 1000, t0, 100us, 0, true);
         bound(phones(c, {2s, 9s, 17s, 25s}), 5s);
         return c;
     }},
    {"50 new strangers a second, each message 0.9 s after the last, for a minute",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         for (int i = 0; i < 50 * 60; ++i) {
             Peer& stepper = c.add(Behaviour::honest, Crowd::oneTime(i), t0 + 20ms * i);
             stepper.work = 900ms;
             stepper.messages = 6;
             stepper.bound = 60s;
         }
         bound(phones(c, {5s, 20s, 40s, 55s}), 5s);
         return c;
     }},
    {"5,000 whole first messages as fast as they connect",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 5000, t0, 10us);
         bound(phones(c, {100ms, 5s, 15s}), 10s);
         return c;
     }},
    {"4,482 stalled connections from 249 addresses, renewed",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         for (int i = 0; i < 4482; ++i)
             c.add(Behaviour::silent, "10.1.0." + std::to_string(i % 249), t0 + 20us * i).renew =
                 true;
         bound(phones(c, {1s, 8s, 16s}), 10s);
         return c;
     }},
    {"frames paced at 2.5 KiB/s in every place and waiting, the phones' last messages held 6 s "
     "by us",
     [](const AdmissionPolicy::Limits& limits) {
         Crowd c;
         for (Peer* phone : phones(c, {0ms, 5ms}))
             phone->pausedByUs = 6s;
         c.strangers(Behaviour::pacedFrame, static_cast<int>(limits.places) + 500, t0 + 10ms, 200us,
                     0, true);
         return c;
     }},
    {"672 links of one certificate from 42 addresses asking the person, renewed",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         for (int i = 0; i < 672; ++i)
             c.add(Behaviour::asksPerson, "10.2.0." + std::to_string(i % 42), t0 + 100us * i)
                 .renew = true;
         bound(phones(c, {1s, 6s, 15s}), 5s);
         return c;
     }},
    {"700 certificates asking the person, renewed",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::asksPerson, 700, t0, 100us, 0, true);
         for (int i = 0; i < 700; ++i)
             c.peers[static_cast<std::size_t>(i)].identity = i;
         bound(phones(c, {1s, 6s, 15s}), 5s);
         return c;
     }},
    {"first messages each over 0.5 s, beside 249 strangers of one byte",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::oneByte, 249, t0, 100us, 0, true);
         for (Peer* phone : phones(c, {1s, 7s, 14s})) {
             phone->bytesPerSecond = 600;
             phone->bound = 5s;
         }
         return c;
     }},
    {"a round trip of 1.5 s through a relay, silent links renewed past every place and the line",
     [](const AdmissionPolicy::Limits& limits) {
         Crowd c;
         c.strangers(Behaviour::silent, static_cast<int>(limits.places + limits.waitingLine) + 2000,
                     t0, 20us, 0, true);
         for (Peer* phone : phones(c, {1s, 4s, 8s, 13s, 20s}, 1500ms)) {
             phone->relayed = true;
             phone->messages = 4;
         }
         return c;
     }},
    {"10,000 whole first messages as fast as they connect",
     [](const AdmissionPolicy::Limits&) {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 10000, t0, 10us);
         bound(phones(c, {100ms, 5s, 15s}), 10s);
         return c;
     }},
};

class AdmissionCrowds : public ::testing::TestWithParam<std::tuple<ListenerLimits, CrowdRow>> {};

TEST_P(AdmissionCrowds, EveryHonestPeerGetsThroughInTime) {
    const auto& [listener, row] = GetParam();
    Crowd crowd = row.build(listener.limits);
    // Long enough for the last phone to be through, or past every deadline.
    Time lastPhone = t0;
    for (const auto& p : crowd.peers) {
        if (p.behaviour == Behaviour::honest && p.address.rfind("10.0.0.", 0) == 0)
            lastPhone = std::max(lastPhone, p.arrives);
    }
    Simulation simulation(listener.limits, std::move(crowd));
    simulation.run(lastPhone + 30s);
    int honest = 0;
    std::vector<long> times;
    long slowest = 0;
    for (const auto& p : simulation.peers()) {
        if (p.behaviour != Behaviour::honest || p.address.rfind("10.0.0.", 0) != 0)
            continue;
        ++honest;
        if (!p.done) {
            ADD_FAILURE()
                << row.name << ": the phone arriving at +"
                << std::chrono::duration_cast<std::chrono::milliseconds>(p.arrives - t0).count()
                << " ms was " << (p.placed ? "closed after its place" : "never placed")
                << " (waiting " << p.waiting << ", sent " << p.sent << ", SYN tries " << p.synTries
                << ")";
            continue;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(*p.done - p.arrives);
        times.push_back(took.count());
        slowest = std::max(slowest, static_cast<long>(took.count()));
        EXPECT_LE(took, p.bound) << row.name;
        EXPECT_LE(*p.done - *p.placed, Simulation::handshakeDeadline) << row.name;
    }
    std::vector<long> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::string printed;
    for (const long t : times)
        printed += " " + std::to_string(t) + "ms";
    std::printf(
        "[ crowd ] %s, %s: %d honest tries, times%s; slowest %ld ms, median %ld ms; most "
        "placed %zu, most waiting %zu, most waiting on the person %zu\n",
        listener.name, row.name, honest, printed.c_str(), slowest,
        sorted.empty() ? 0L : sorted[sorted.size() / 2], simulation.mostPlaced(),
        simulation.mostWaiting(), simulation.mostAwaitingPerson());
    EXPECT_GT(honest, 0);
    EXPECT_LE(simulation.mostWaiting(), listener.limits.waitingLine);
    EXPECT_LE(simulation.mostAwaitingPerson(), Simulation::personQueue);
}

INSTANTIATE_TEST_SUITE_P(Rows, AdmissionCrowds,
                         ::testing::Combine(::testing::ValuesIn(listenerLimits),
                                            ::testing::ValuesIn(crowdRows)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_row" +
                                    std::to_string(info.index % std::size(crowdRows));
                         });

}  // namespace
}  // namespace quorveline
