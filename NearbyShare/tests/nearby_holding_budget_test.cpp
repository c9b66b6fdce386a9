// The budget that connections not yet trusted with a transfer share: who is
// refused, who waits when it runs out and when the waiting go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NearbyShare/engine/holding_budget.h"

namespace quorveline::nearby {
namespace {

using Fit = HoldingBudget::Fit;

TEST(NearbyHoldingBudget, PastItsShareAHolderIsRefusedAndPastTheTotalItWaitsForRoom) {
    HoldingBudget budget(10, 25);
    std::vector<std::string> resumed;
    const auto a = budget.join([&] { resumed.push_back("a"); });
    const auto b = budget.join([&] { resumed.push_back("b"); });
    const auto c = budget.join([&] { resumed.push_back("c"); });

    EXPECT_EQ(budget.hold(a, 11), Fit::pastShare);
    EXPECT_EQ(budget.hold(a, 10), Fit::fits);
    EXPECT_EQ(budget.hold(b, 6), Fit::fits);
    // 10 + 6 + 9 = 25 fits; one byte more makes the one that grew wait, and
    // nobody is dropped, not even the one that holds the most.
    EXPECT_EQ(budget.hold(c, 9), Fit::fits);
    EXPECT_EQ(budget.hold(c, 10), Fit::pastTotal);
    EXPECT_EQ(budget.held(), 26u);
    EXPECT_TRUE(resumed.empty());

    // Room comes back when another lets go, and the waiting one is told once.
    EXPECT_EQ(budget.hold(b, 6), Fit::fits);
    EXPECT_TRUE(resumed.empty()) << "still past the total";
    EXPECT_EQ(budget.hold(b, 2), Fit::fits);
    EXPECT_EQ(resumed, std::vector<std::string>{"c"});
    budget.leave(a);
    EXPECT_EQ(resumed, std::vector<std::string>{"c"});

    EXPECT_EQ(budget.hold(a, 5), Fit::fits) << "a holder that left is no longer counted";
    EXPECT_EQ(budget.held(), 12u);

    // Leaving frees room as well.
    HoldingBudget small(10, 15);
    const auto x = small.join([&] { resumed.push_back("x"); });
    const auto y = small.join([&] { resumed.push_back("y"); });
    EXPECT_EQ(small.hold(x, 8), Fit::fits);
    EXPECT_EQ(small.hold(y, 10), Fit::pastTotal);
    small.leave(x);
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

    EXPECT_EQ(budget.hold(a1, 8), Fit::fits);
    EXPECT_EQ(budget.hold(a2, 5), Fit::pastTotal) << "address a past its 12";
    EXPECT_EQ(budget.hold(b, 9), Fit::fits);
    // 8 + 5 + 9 + 6 = 28 past 24: c holds 6, under its fair part of 24 / 4.
    EXPECT_EQ(budget.hold(c, 6), Fit::fits);
    EXPECT_EQ(budget.hold(b, 10), Fit::pastTotal) << "b is past its fair part";
    EXPECT_TRUE(resumed.empty());

    // a1 lets go: address a is back under its share and the total under its
    // limit; both that waited go on.
    budget.leave(a1);
    EXPECT_EQ(resumed, (std::vector<std::string>{"a2", "b"}));

    // Everyone that holds something waits: the one holding least goes on.
    resumed.clear();
    HoldingBudget tight(10, 10);
    const auto x = tight.join("x", [&] { resumed.push_back("x"); });
    const auto y = tight.join("y", [&] { resumed.push_back("y"); });
    EXPECT_EQ(tight.hold(x, 6), Fit::fits);
    EXPECT_EQ(tight.hold(y, 6), Fit::pastTotal);
    EXPECT_EQ(tight.hold(x, 7), Fit::pastTotal);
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
            switch (budget.hold(holder.id, ++holder.bytes)) {
                case Fit::fits:
                    break;
                case Fit::pastTotal:
                    holder.reading = false;
                    break;
                case Fit::pastShare:
                    holder.refused = true;
                    ++refused;
                    budget.leave(holder.id);
                    break;
            }
            mostHeld = std::max(mostHeld, budget.held());
        }
    }
    EXPECT_EQ(refused, 8) << "every holder reached its share in turn";
    EXPECT_LE(mostHeld, total + share + holders.size());
}

}  // namespace
}  // namespace quorveline::nearby
