// The budget that connections not yet trusted with a transfer share: who is
// refused and who is dropped when it runs out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NearbyShare/engine/holding_budget.h"

namespace quorveline::nearby {
namespace {

TEST(NearbyHoldingBudget, PastItsShareAHolderIsRefusedAndPastTheTotalTheGreediestIsDropped) {
    HoldingBudget budget(10, 25);
    std::vector<std::string> evicted;
    const auto a = budget.join([&] { evicted.push_back("a"); });
    const auto b = budget.join([&] { evicted.push_back("b"); });
    const auto c = budget.join([&] { evicted.push_back("c"); });

    EXPECT_FALSE(budget.hold(a, 11)) << "past its share";
    EXPECT_TRUE(budget.hold(a, 10));
    EXPECT_TRUE(budget.hold(b, 6));
    // 10 + 6 + 9 = 25 fits; one byte more drops the one holding the most.
    EXPECT_TRUE(budget.hold(c, 9));
    EXPECT_TRUE(evicted.empty());
    EXPECT_TRUE(budget.hold(c, 10));
    EXPECT_EQ(evicted, std::vector<std::string>{"a"});
    EXPECT_EQ(budget.held(), 16u);

    budget.leave(b);
    budget.leave(c);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.hold(b, 5)) << "a holder that left is no longer counted";
    EXPECT_EQ(budget.held(), 0u);

    // The one that would hold the most past the total is refused itself.
    HoldingBudget small(10, 15);
    const auto x = small.join([&] { evicted.push_back("x"); });
    const auto y = small.join([&] { evicted.push_back("y"); });
    EXPECT_TRUE(small.hold(x, 6));
    EXPECT_FALSE(small.hold(y, 10));
    EXPECT_EQ(evicted, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quorveline::nearby
