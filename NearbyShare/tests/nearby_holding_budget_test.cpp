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
constexpr HoldingBudget::Pace testPace{.bytesPerSecond = 100, .grace = 1s};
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

}  // namespace
}  // namespace quorveline::nearby
