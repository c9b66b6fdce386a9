// The budget that connections not yet trusted with a transfer share: who is
// refused, who waits when it runs out and when the waiting go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NearbyShare/engine/holding_budget.h"

namespace quorveline::nearby {
namespace {

using Fit = HoldingBudget::Fit;
using namespace std::chrono_literals;

// No time passes in the cases that do not say otherwise.
const HoldingBudget::Time t0 = HoldingBudget::Time{} + 1h;

TEST(NearbyHoldingBudget, PastItsShareAHolderIsRefusedAndPastTheTotalItWaitsForRoom) {
    HoldingBudget budget(10, 25);
    std::vector<std::string> resumed;
    const auto a = budget.join([&] { resumed.push_back("a"); });
    const auto b = budget.join([&] { resumed.push_back("b"); });
    const auto c = budget.join([&] { resumed.push_back("c"); });

    EXPECT_EQ(budget.hold(a, 11, t0), Fit::pastShare);
    EXPECT_EQ(budget.hold(a, 10, t0), Fit::fits);
    EXPECT_EQ(budget.hold(b, 6, t0), Fit::fits);
    // 10 + 6 + 9 = 25 fits; one byte more makes the one that grew wait, and
    // nobody is dropped, not even the one that holds the most.
    EXPECT_EQ(budget.hold(c, 9, t0), Fit::fits);
    EXPECT_EQ(budget.hold(c, 10, t0), Fit::pastTotal);
    EXPECT_EQ(budget.held(), 26u);
    EXPECT_TRUE(resumed.empty());

    // Room comes back when another lets go, and the waiting one is told once.
    EXPECT_EQ(budget.hold(b, 6, t0), Fit::fits);
    EXPECT_TRUE(resumed.empty()) << "still past the total";
    EXPECT_EQ(budget.hold(b, 2, t0), Fit::fits);
    EXPECT_EQ(resumed, std::vector<std::string>{"c"});
    budget.leave(a, t0);
    EXPECT_EQ(resumed, std::vector<std::string>{"c"});

    EXPECT_EQ(budget.hold(a, 5, t0), Fit::fits) << "a holder that left is no longer counted";
    EXPECT_EQ(budget.held(), 12u);

    // One told to wait whose frame was whole with what it had read holds
    // nothing: it reads on, however far past the total the others are.
    HoldingBudget crowded(10, 15, std::numeric_limits<std::size_t>::max(), HoldingBudget::Pace{},
                          0);
    const auto f1 = crowded.join([] {});
    const auto f2 = crowded.join([] {});
    std::size_t wResumed = 0;
    const auto w = crowded.join([&] { ++wResumed; });
    EXPECT_EQ(crowded.hold(f1, 10, t0), Fit::fits);
    EXPECT_EQ(crowded.hold(f2, 8, t0), Fit::pastTotal);
    EXPECT_EQ(crowded.hold(w, 1, t0), Fit::pastTotal);
    EXPECT_EQ(crowded.hold(w, 0, t0), Fit::fits);
    EXPECT_EQ(wResumed, 1u);
    EXPECT_EQ(crowded.hold(f1, 9, t0), Fit::fits);
    EXPECT_EQ(wResumed, 1u) << "told once";

    // Leaving frees room as well.
    HoldingBudget small(10, 15);
    const auto x = small.join([&] { resumed.push_back("x"); });
    const auto y = small.join([&] { resumed.push_back("y"); });
    EXPECT_EQ(small.hold(x, 8, t0), Fit::fits);
    EXPECT_EQ(small.hold(y, 10, t0), Fit::pastTotal);
    small.leave(x, t0);
    EXPECT_EQ(resumed, (std::vector<std::string>{"c", "y"}));
}

// One address cannot fill the total, a holder under its fair part of the
// total reads on when the total is past its limit, and when every holder that
// holds something waits, the one holding least goes on.
TEST(NearbyHoldingBudget, FairPartsAndAddressSharesDecideWhoWaits) {
    std::vector<std::string> resumed;
    HoldingBudget budget(10, 24, 12);
    const auto a1 = budget.join("a", [&] { resumed.push_back("a1"); });
    const auto a2 = budget.join("a", [&] { resumed.push_back("a2"); });
    const auto b = budget.join("b", [&] { resumed.push_back("b"); });
    const auto c = budget.join("c", [&] { resumed.push_back("c"); });

    EXPECT_EQ(budget.hold(a1, 8, t0), Fit::fits);
    EXPECT_EQ(budget.hold(a2, 5, t0), Fit::pastTotal) << "address a past its 12";
    EXPECT_EQ(budget.hold(b, 9, t0), Fit::fits);
    // 8 + 5 + 9 + 6 = 28 past 24: c holds 6, under its fair part of 24 / 4.
    EXPECT_EQ(budget.hold(c, 6, t0), Fit::fits);
    EXPECT_EQ(budget.hold(b, 10, t0), Fit::pastTotal) << "b is past its fair part";
    EXPECT_TRUE(resumed.empty());

    // a1 lets go: address a is back under its share and the total under its
    // limit; both that waited go on.
    budget.leave(a1, t0);
    EXPECT_EQ(resumed, (std::vector<std::string>{"a2", "b"}));

    // Everyone that holds something waits: the one holding least goes on.
    resumed.clear();
    HoldingBudget tight(10, 10);
    const auto x = tight.join("x", [&] { resumed.push_back("x"); });
    const auto y = tight.join("y", [&] { resumed.push_back("y"); });
    EXPECT_EQ(tight.hold(x, 6, t0), Fit::fits);
    EXPECT_EQ(tight.hold(y, 6, t0), Fit::pastTotal);
    EXPECT_EQ(tight.hold(x, 7, t0), Fit::pastTotal);
    EXPECT_EQ(resumed, std::vector<std::string>{"y"}) << "y, holding least, goes on";
}

// Eight holders that all keep growing, as strangers filling payloads that
// never end do: each grows past the total only by a step over its fair part,
// and the one let go on is the only one that goes further, until it is
// refused; so the total is overrun by one share and a step each at most.
TEST(NearbyHoldingBudget, HoldersLetGoOnePastTheOtherCannotRatchetTheTotalUp) {
    constexpr std::size_t share = 10;
    constexpr std::size_t total = 16;
    HoldingBudget budget(share, total);
    struct Holder {
        HoldingBudget::Holder id = 0;
        std::size_t bytes = 0;
        bool reading = true;
        bool refused = false;
    };
    std::vector<Holder> holders(8);
    for (auto& holder : holders)
        holder.id = budget.join([&holder] { holder.reading = true; });
    std::size_t mostHeld = 0;
    int refused = 0;
    for (int round = 0; round < 200 && refused < 8; ++round) {
        for (auto& holder : holders) {
            if (holder.refused || !holder.reading)
                continue;
            switch (budget.hold(holder.id, ++holder.bytes, t0)) {
                case Fit::fits:
                    break;
                case Fit::pastTotal:
                    holder.reading = false;
                    break;
                case Fit::pastShare:
                    holder.refused = true;
                    ++refused;
                    budget.leave(holder.id, t0);
                    break;
            }
            mostHeld = std::max(mostHeld, budget.held());
        }
    }
    EXPECT_EQ(refused, 8) << "every holder reached its share in turn";
    EXPECT_LE(mostHeld, total + share + holders.size());
}

// Here 100 bytes a second is an honest pace, and a second behind it a stall.
constexpr HoldingBudget::Pace testPace{.bytesPerSecond = 100, .grace = 1s, .allowance = 1s};
constexpr std::size_t anyAddressShare = std::numeric_limits<std::size_t>::max();

// The tick the budget asks for, as a timer of the owner's would run it.
struct WakeUp {
    std::optional<HoldingBudget::Time> at;
    explicit WakeUp(HoldingBudget& budget) {
        budget.setWakeUp([this](HoldingBudget::Time when) { at = when; });
    }
    void runDue(HoldingBudget& budget, HoldingBudget::Time now) {
        if (at && *at <= now) {
            at.reset();
            budget.tick(now);
        }
    }
};

// A holder reading on while the others wait, let go past the total or under
// its fair part of it, keeps them waiting only while its bytes arrive at an
// honest pace. One that trickles gives way within the grace, with no byte of
// another to tell the budget, and the one let go next, whose frame arrives,
// takes it whole past the total.
TEST(NearbyHoldingBudget, OnlyAHolderKeepingAnHonestPaceKeepsTheOthersWaiting) {
    struct Case {
        const char* what;
        bool letGo;  // else under its fair part
        std::size_t bytesEachHalfSecond;
        bool othersGoOn;
    };
    const Case cases[] = {
        {"let go, trickling", true, 1, true},
        {"let go, at an honest pace", true, 60, false},
        {"under its fair part, trickling", false, 1, true},
        {"under its fair part, at an honest pace", false, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingBudget budget(1000, 1000, anyAddressShare, testPace);
        WakeUp wakeUp(budget);
        bool readerResumed = false;
        bool honestResumed = false;
        const auto reader = budget.join([&] { readerResumed = true; });
        const auto honest = budget.join([&] { honestResumed = true; });
        auto now = t0;
        if (c.letGo) {
            EXPECT_EQ(budget.hold(reader, 500, now), Fit::fits);
            EXPECT_EQ(budget.hold(honest, 600, now), Fit::pastTotal);
            // Past its fair part of 500 as well: both would wait, so the one
            // holding least reads on.
            EXPECT_EQ(budget.hold(reader, 501, now), Fit::fits);
            EXPECT_TRUE(readerResumed);
        } else {
            EXPECT_EQ(budget.hold(reader, 400, now), Fit::fits);
            EXPECT_EQ(budget.hold(honest, 700, now), Fit::pastTotal);
        }
        for (int step = 0; step < 10 && !honestResumed; ++step) {
            now += 500ms;
            budget.heard(reader, c.bytesEachHalfSecond, now);
            wakeUp.runDue(budget, now);
        }
        EXPECT_EQ(honestResumed, c.othersGoOn);
        if (!honestResumed)
            continue;
        EXPECT_LE(now - t0, 1500ms) << "the trickle stalled a second behind an honest pace";
        EXPECT_EQ(budget.hold(honest, 1000, now), Fit::fits);
        budget.heard(honest, 400, now);
        EXPECT_EQ(budget.hold(honest, 0, now), Fit::fits);
        EXPECT_EQ(budget.held(), c.letGo ? 501u : 400u);
    }
}

// Strangers pacing their frames just above an honest pace keep the total
// full; a phone's message, past its fair part of it, waits. Whether the phone
// reads on: at once when the bytes that wait for us complete its frame,
// whether the strangers
// read under their fair parts or one of them has the turn past the total;
// never ahead of one as fast as itself; and as before, while its bytes are
// not here, only once the others stall.
TEST(NearbyHoldingBudget, ASenderWhoseBytesAreHereIsNeverTheOneThatWaits) {
    struct Case {
        const char* what;
        bool strangerHasTurn;
        std::size_t phoneBytesHere;  // 0: none told
        bool completes;              // they complete its frame
        std::size_t turnBytesEachHalfSecond;
        bool phoneReads;
    };
    const Case cases[] = {
        {"strangers under their fair parts, the phone's frame here", false, 5000, true, 0, true},
        {"a stranger's turn at 125 B/s, the phone's frame here", true, 5000, true, 62, true},
        {"a turn as fast as the phone", true, 100, true, 400, false},
        {"bytes here that leave the phone's frame unfinished", false, 5000, false, 0, false},
        {"the phone's bytes not here yet", false, 0, false, 0, false},
        {"a stranger's turn, the phone's bytes not here yet", true, 0, false, 62, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingBudget budget(1000, 1000, anyAddressShare, testPace);
        WakeUp wakeUp(budget);
        std::vector<HoldingBudget::Holder> strangers;
        std::vector<bool> resumed(4, false);
        for (std::size_t i = 0; i < 3; ++i)
            strangers.push_back(budget.join([&resumed, i] { resumed[i] = true; }));
        bool phoneResumed = false;
        const auto phone = budget.join([&] { phoneResumed = true; });
        auto now = t0;
        HoldingBudget::Holder turn = strangers[1];
        if (c.strangerHasTurn) {
            // Both that hold something wait: the one holding least is let go
            // past the total.
            ASSERT_EQ(budget.hold(strangers[0], 500, now), Fit::fits);
            ASSERT_EQ(budget.hold(strangers[1], 501, now), Fit::pastTotal);
            ASSERT_EQ(budget.hold(strangers[0], 502, now), Fit::pastTotal);
            ASSERT_TRUE(resumed[1]);
        } else {
            for (const auto s : strangers)
                ASSERT_EQ(budget.hold(s, 330, now), Fit::fits);
        }
        // The strangers' bytes keep coming, the phone's message begins.
        for (int step = 0; step < 4; ++step) {
            now += 500ms;
            for (const auto s : strangers) {
                if (!c.strangerHasTurn || s == turn)
                    budget.heard(s, c.strangerHasTurn ? c.turnBytesEachHalfSecond : 62, now);
            }
            wakeUp.runDue(budget, now);
        }
        ASSERT_EQ(budget.hold(phone, 400, now), Fit::pastTotal);
        budget.heard(phone, 400, now);
        if (c.phoneBytesHere > 0)
            budget.bytesWaiting(phone, c.phoneBytesHere, c.completes, now);
        EXPECT_EQ(phoneResumed, c.phoneReads);
        if (!c.phoneReads)
            continue;
        // It takes its message whole past the total, and lets go of it.
        EXPECT_EQ(budget.hold(phone, 1000, now), Fit::fits);
        EXPECT_EQ(budget.hold(phone, 0, now), Fit::fits);
        if (c.strangerHasTurn) {
            EXPECT_EQ(budget.hold(turn, 600, now), Fit::pastTotal)
                << "the slower one gave its turn up";
        }
    }
}

// Holders that read on a step at a time while their clocks run behind, and
// take a burst whenever they are let go past the total, then stall: each keeps
// what it took, and turns pass on only while what stalled turns keep is under
// one share, so stalls cannot ratchet the total up a burst a turn.
TEST(NearbyHoldingBudget, HoldersThatStallInTheirTurnCannotRatchetTheTotalUp) {
    constexpr std::size_t share = 40;
    constexpr std::size_t total = 64;
    constexpr std::size_t step = 2;
    constexpr std::size_t burst = 15;
    HoldingBudget budget(share, total, anyAddressShare, testPace);
    WakeUp wakeUp(budget);
    struct Holder {
        HoldingBudget::Holder id = 0;
        std::size_t bytes = 0;
        bool reading = true;
        bool letGo = false;
    };
    std::vector<Holder> holders(8);
    int turns = 0;
    for (auto& holder : holders) {
        holder.id = budget.join([&holder, &turns] {
            holder.reading = holder.letGo = true;
            ++turns;
        });
    }
    auto now = t0;
    std::size_t mostHeld = 0;
    for (int round = 0; round < 100; ++round) {
        for (auto& holder : holders) {
            if (!holder.reading)
                continue;
            const std::size_t more = std::exchange(holder.letGo, false) ? burst : step;
            holder.bytes = std::min(holder.bytes + more, share);
            if (budget.hold(holder.id, holder.bytes, now) == Fit::pastTotal)
                holder.reading = false;
            budget.heard(holder.id, more, now);
            mostHeld = std::max(mostHeld, budget.held());
        }
        now += 2s;  // a burst at most in two seconds: a stall at this pace
        wakeUp.runDue(budget, now);
    }
    EXPECT_GT(turns, 1) << "a holder that stalled in its turn passed it on";
    EXPECT_GE(budget.held(), total + share) << "turns went on until they kept a share";
    EXPECT_LE(mostHeld, total + 2 * share + step * holders.size());
}

// Strangers that come one after the other while the total is past its limit,
// each bursting as much as it may: each newcomer is under its fair part as it
// comes, however many hold already. Together they take no more than the
// fair parts' room past the total and a step each (the one after which it
// is told to wait), not a fair part each.
TEST(NearbyHoldingBudget, NewcomersUnderTheirFairPartsCannotRatchetTheTotalUp) {
    constexpr std::size_t total = 1000;
    constexpr std::size_t room = 100;
    constexpr std::size_t step = 5;
    constexpr std::size_t burst = 500;
    constexpr std::size_t newcomers = 200;
    HoldingBudget budget(10 * total, total, anyAddressShare, testPace, room);
    std::size_t mostHeld = 0;
    std::size_t stopped = 0;
    for (std::size_t i = 0; i < newcomers; ++i) {
        const auto holder = budget.join([] {});
        for (std::size_t bytes = step; bytes <= burst; bytes += step) {
            const Fit fit = budget.hold(holder, bytes, t0);
            mostHeld = std::max(mostHeld, budget.held());
            if (fit != Fit::fits) {
                ++stopped;
                break;
            }
        }
    }
    EXPECT_GT(stopped, newcomers / 2) << "most newcomers found the total full";
    EXPECT_LE(mostHeld, total + room + newcomers * step);
}

// When room comes back, those that waited go on at once, but a holder whose
// frame can never be a message its peer owes waits for a turn of its own: a
// crowd of such would otherwise all read again together, each a read past
// the total before it is told to wait. It is not forgotten: once nobody else
// makes progress, it has the turn.
TEST(NearbyHoldingBudget, RoomBackWakesOnlyThoseWhoseMessageCanFinish) {
    std::vector<std::string> resumed;
    HoldingBudget budget(1000, 100, anyAddressShare, testPace, 10);
    WakeUp wakeUp(budget);
    const auto big = budget.join("big", [&] { resumed.push_back("big"); });
    const auto never = budget.join("never", [&] { resumed.push_back("never"); });
    const auto owed = budget.join("owed", [&] { resumed.push_back("owed"); });
    EXPECT_EQ(budget.hold(big, 90, t0), Fit::fits);
    budget.toCome(never, HoldingBudget::never, t0);
    EXPECT_EQ(budget.hold(never, 60, t0), Fit::pastTotal) << "past its fair part of 100 / 2";
    budget.toCome(owed, 500, t0);
    EXPECT_EQ(budget.hold(owed, 10, t0), Fit::pastTotal) << "the fair parts' room is used up";

    budget.leave(big, t0);
    EXPECT_EQ(resumed, std::vector<std::string>{"owed"});
    // The one that went on stalls: nobody makes progress any more.
    wakeUp.runDue(budget, t0 + testPace.grace);
    EXPECT_EQ(resumed, (std::vector<std::string>{"owed", "never"}));
}

// With the total full, the message closest to done goes first: one whose
// bytes are all here reads at once, even while a stranger has the turn and
// stalled turns keep a share; of the others, the one with least still to come,
// and a frame that is no message its peer owes last of all.
TEST(NearbyHoldingBudget, TheMessageClosestToDoneGoesFirst) {
    struct Case {
        const char* what;
        std::size_t phoneToCome;
        std::size_t strangerToCome;
        bool strangerHasTurn;  // and it keeps its pace
        const char* first;     // let go first once the others stall: "phone", "stranger", ""
    };
    const Case cases[] = {
        {"the phone's whole message here, a stranger's turn under way", 0, 5000, true, "phone"},
        {"the phone's whole message here, nobody's turn", 0, 5000, false, "phone"},
        {"less to come for the phone", 300, 5000, false, "phone"},
        {"less to come for the stranger", 5000, 300, false, "stranger"},
        {"the stranger's frame no message it owes", 5000, HoldingBudget::never, false, "phone"},
        {"nothing told of either: the one holding least", HoldingBudget::never - 1,
         HoldingBudget::never - 1, false, "stranger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingBudget budget(1000, 1000, anyAddressShare, testPace);
        WakeUp wakeUp(budget);
        std::vector<std::string> resumed;
        const auto turn = budget.join([&] { resumed.push_back("turn"); });
        const auto other = budget.join([&] { resumed.push_back("other"); });
        const auto stranger = budget.join([&] { resumed.push_back("stranger"); });
        const auto phone = budget.join([&] { resumed.push_back("phone"); });
        auto now = t0;
        // Two holders fill the total; both wait, so one has the turn past it.
        ASSERT_EQ(budget.hold(turn, 500, now), Fit::fits);
        ASSERT_EQ(budget.hold(other, 501, now), Fit::pastTotal);
        ASSERT_EQ(budget.hold(turn, 502, now), Fit::pastTotal);
        ASSERT_EQ(resumed, std::vector<std::string>{"other"});
        resumed.clear();
        ASSERT_EQ(budget.hold(stranger, 400, now), Fit::pastTotal);
        ASSERT_EQ(budget.hold(phone, 450, now), Fit::pastTotal);
        budget.toCome(stranger, c.strangerToCome, now);
        if (c.phoneToCome == 0) {
            // Its bytes are here: it reads them now, whoever has the turn.
            if (c.strangerHasTurn)
                budget.heard(other, 60, now);
            budget.bytesWaiting(phone, 600, true, now);
            budget.toCome(phone, 0, now);
            EXPECT_EQ(resumed, std::vector<std::string>{"phone"});
            continue;
        }
        budget.toCome(phone, c.phoneToCome, now);
        // The one with the turn stalls: the next is let go.
        for (int step = 0; step < 6 && resumed.empty(); ++step) {
            now += 500ms;
            wakeUp.runDue(budget, now);
        }
        ASSERT_FALSE(resumed.empty());
        EXPECT_EQ(resumed.front(), c.first);
    }
}

// A message whole here is read at once for itself alone: the bytes behind it
// (a stranger's burst sent after a small frame) wait their turn like any
// other's once it is done, and the room those reading whole messages share
// goes to the next whole message, a phone's, rather than to that burst.
TEST(NearbyHoldingBudget, AWholeMessageIsReadAtOnceForItselfAlone) {
    HoldingBudget budget(500, 1000, anyAddressShare, testPace, 0);
    std::vector<std::string> resumed;
    const auto filler = budget.join([] {});
    const auto other = budget.join([] {});
    const auto stranger = budget.join([&] { resumed.push_back("stranger"); });
    const auto phone = budget.join([&] { resumed.push_back("phone"); });
    ASSERT_EQ(budget.hold(filler, 500, t0), Fit::fits);
    ASSERT_EQ(budget.hold(other, 500, t0), Fit::fits);
    ASSERT_EQ(budget.hold(stranger, 100, t0), Fit::pastTotal);
    budget.toCome(stranger, 0, t0);
    ASSERT_EQ(resumed, std::vector<std::string>{"stranger"});
    // Its small frame read, the start of its burst follows in the same read.
    budget.messageDone(stranger, t0);
    budget.toCome(stranger, 3000, t0);
    EXPECT_EQ(budget.hold(stranger, 400, t0), Fit::pastTotal);
    ASSERT_EQ(budget.hold(phone, 450, t0), Fit::pastTotal);
    budget.bytesWaiting(phone, 450, true, t0);
    budget.toCome(phone, 0, t0);
    EXPECT_EQ(resumed, (std::vector<std::string>{"stranger", "phone"}));
}

// While others wait, a holder that sent nothing new for the grace, the
// allowance and its round trip makes way, reading or held: a stranger that
// read its burst and stopped gives back what it holds. A waiting holder whose
// bytes here complete its message or fill a sender's window is held back by
// us and stays, unless its frame is no message its peer owes.
TEST(NearbyHoldingBudget, AHolderThatStalledWhileOthersWaitMakesWay) {
    struct Case {
        const char* what;
        bool held;              // it waits, reading paused
        std::size_t bytesHere;  // held: told as waiting for us
        std::size_t toCome;     // of its message
        std::size_t heardEachSecond;
        HoldingBudget::Duration roundTrip;
        std::optional<HoldingBudget::Duration> madeWayAfter;
    };
    const Case cases[] = {
        {"reading, stopped", false, 0, 5000, 0, 0s, 2s},
        {"reading, stopped, behind a 3-s round trip", false, 0, 5000, 0, 3s, 3s},
        {"reading at an honest pace", false, 0, 5000, 150, 0s, std::nullopt},
        {"held, a window's worth here: its turn, read at an honest pace", true, 700, 5000, 150, 0s,
         std::nullopt},
        {"held, its frame no message it owes", true, 700, HoldingBudget::never, 0, 0s, 2s},
        // Let go first of those waiting, a second later, when the reader
        // stalls: two seconds more.
        {"held, a few bytes here that stopped", true, 10, 5000, 0, 0s, 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingBudget budget(2000, 1000, anyAddressShare, testPace);
        WakeUp wakeUp(budget);
        std::optional<HoldingBudget::Time> madeWay;
        auto now = t0;
        const auto holder = budget.join(
            {}, [] {}, [&] { madeWay = now; });
        // More wait, their bytes not here, whatever becomes of the first:
        // each let go in turn stalls a second later.
        const auto a = budget.join([] {});
        const auto b = budget.join([] {});
        std::vector<HoldingBudget::Holder> more;
        for (int i = 0; i < 4; ++i)
            more.push_back(budget.join([] {}));
        budget.measuredRoundTrip(holder, c.roundTrip);
        budget.toCome(holder, c.toCome, now);
        if (c.held) {
            ASSERT_EQ(budget.hold(a, 900, now), Fit::fits);
            ASSERT_EQ(budget.hold(holder, 900, now), Fit::pastTotal);
            budget.bytesWaiting(holder, c.bytesHere, c.bytesHere >= 700, now);
            ASSERT_EQ(budget.hold(b, 900, now), Fit::pastTotal);
        } else {
            ASSERT_EQ(budget.hold(holder, 100, now), Fit::fits);
            ASSERT_EQ(budget.hold(a, 950, now), Fit::pastTotal);
            ASSERT_EQ(budget.hold(b, 800, now), Fit::pastTotal);
        }
        for (const auto m : more)
            ASSERT_EQ(budget.hold(m, 800, now), Fit::pastTotal);
        for (int step = 0; step < 20 && !madeWay; ++step) {
            now += 250ms;
            if (c.heardEachSecond > 0)
                budget.heard(holder, c.heardEachSecond / 4, now);
            budget.tick(now);
        }
        if (!c.madeWayAfter) {
            EXPECT_FALSE(madeWay) << "made way after " << (*madeWay - t0).count();
            continue;
        }
        ASSERT_TRUE(madeWay);
        EXPECT_EQ(*madeWay - t0, *c.madeWayAfter);
    }
    // Without others waiting, nobody makes way.
    HoldingBudget alone(2000, 1000, anyAddressShare, testPace);
    bool madeWay = false;
    const auto holder = alone.join(
        {}, [] {}, [&] { madeWay = true; });
    ASSERT_EQ(alone.hold(holder, 300, t0), Fit::fits);
    alone.tick(t0 + 1h);
    EXPECT_FALSE(madeWay);
}

// A phone we paused while its message arrived, with fewer bytes here than a
// sender's window (the system's receive buffer filled first), sends nothing
// more until we read. Told that the system takes no more of its bytes, it is
// held back by us at once: it takes the turn from a slower reader then and
// stays while its bytes come. Not told so, while others keep making progress
// it is not made to make way for that silence, but gets a turn when it would
// have, and stays while its bytes come. A stranger whose bytes stop in its
// turn makes way as one that stalled in it; one whose message, at the pace it
// sent, was far from done when it fell silent makes way without a turn unless
// the system stopped taking its bytes.
TEST(NearbyHoldingBudget, ASenderWeHeldWithItsBytesHereGetsATurnBeforeItIsJudged) {
    struct Case {
        const char* what;
        std::size_t toCome;  // at 1,000 B/s, 2 s of it
        bool systemTakesNoMore;
        std::optional<HoldingBudget::Duration> turnAfter;
        std::size_t heardEachStepInItsTurn;
        std::optional<HoldingBudget::Duration> madeWayAfter;
    };
    const Case cases[] = {
        {"an honest phone, its bytes flowing once read", 1500, false, 2s, 100, std::nullopt},
        {"a stranger that stops once its bytes here are read", 1500, false, 2s, 0, 4s},
        {"a stranger far from done", 5000, false, std::nullopt, 0, 2s},
        {"an honest phone the system takes no more of", 1500, true, 0s, 100, std::nullopt},
        {"a stranger the system takes no more of, that stops once read", 1500, true, 0s, 0, 2s},
        {"a stranger far from done the system takes no more of", 5000, true, 0s, 0, 2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingBudget budget(2000, 1000, anyAddressShare, testPace);
        auto now = t0;
        std::optional<HoldingBudget::Time> madeWay;
        std::optional<HoldingBudget::Time> resumed;
        const auto reader = budget.join([] {});
        const auto phone = budget.join(
            {}, [&] { resumed = now; }, [&] { madeWay = now; });
        ASSERT_EQ(budget.hold(reader, 400, now), Fit::fits);
        budget.toCome(phone, c.toCome, now);
        ASSERT_EQ(budget.hold(phone, 700, now), Fit::pastTotal);
        budget.heard(phone, 700, now);
        budget.bytesWaiting(phone, 300, c.systemTakesNoMore, now);
        if (!c.systemTakesNoMore) {
            ASSERT_FALSE(resumed)
                << "bytes here that leave its frame unfinished earn no turn at once";
        }
        // Another waits all along, its bytes not here.
        ASSERT_EQ(budget.hold(budget.join([] {}), 800, now), Fit::pastTotal);
        for (int step = 0; step < 32 && !madeWay; ++step) {
            now += 250ms;
            // The other reads on at more than an honest pace all along.
            budget.heard(reader, 100, now);
            if (resumed)
                budget.heard(phone, c.heardEachStepInItsTurn, now);
            budget.tick(now);
        }
        if (c.turnAfter) {
            ASSERT_TRUE(resumed);
            EXPECT_EQ(*resumed - t0, *c.turnAfter) << "its turn comes when it would have made way";
        } else {
            EXPECT_FALSE(resumed);
        }
        if (!c.madeWayAfter) {
            EXPECT_FALSE(madeWay) << "made way after " << (*madeWay - t0).count();
            continue;
        }
        ASSERT_TRUE(madeWay);
        EXPECT_EQ(*madeWay - t0, *c.madeWayAfter);
    }
}

// A reading holder asked to make way while its peer's bytes wait unread for
// a busy side stays, as one that sent just then: it makes way only once it
// stalls for a whole allowance again.
TEST(NearbyHoldingBudget, AHolderWhoseBytesWaitUnreadForUsStays) {
    HoldingBudget budget(2000, 1000, anyAddressShare, testPace);
    std::vector<HoldingBudget::Time> madeWay;
    auto now = t0;
    const auto holder = budget.join(
        {}, [] {}, [&] { madeWay.push_back(now); });
    ASSERT_EQ(budget.hold(holder, 100, now), Fit::fits);
    // Others wait all along, each let go in turn stalling a second later.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(budget.hold(budget.join([] {}), 950, now), Fit::pastTotal);
    for (; now <= t0 + 6s; now += 100ms) {
        budget.tick(now);
        if (madeWay.size() == 1 && madeWay.front() == now)
            budget.stays(holder, now);
    }
    EXPECT_EQ(madeWay, (std::vector<HoldingBudget::Time>{t0 + 2s, t0 + 4s}));
}

}  // namespace
}  // namespace quorveline::nearby
