// What receiving bulk links hand to the disk, per link and in all: when a
// link stops being read and when it is read again, a disk that hangs for one
// transfer included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/session/receiving_backlog.h"

namespace quorveline {
namespace {

// A link's share and every hold or release it was told, in order.
struct BacklogLink {
    explicit BacklogLink(std::vector<std::string>& told, std::string name)
        : share(std::make_shared<ReceivingBacklog::Link>(
              [&told, name](bool hold) { told.push_back((hold ? "hold " : "read ") + name); })) {}
    std::shared_ptr<ReceivingBacklog::Link> share;
};

// Marks in small numbers: a link 8 / 4, all links 16 / 8.
ReceivingBacklog backlogForTest() {
    return ReceivingBacklog({8, 4}, {16, 8});
}

TEST(ReceivingBacklog, ALinkIsHeldPastItsHighMarkAndReadAgainAtItsLowMark) {
    auto backlog = backlogForTest();
    std::vector<std::string> told;
    BacklogLink a(told, "a");
    backlog.added(a.share, 8);
    EXPECT_TRUE(told.empty()) << "held at its high mark, not past it";
    backlog.added(a.share, 1);
    backlog.added(a.share, 1);
    backlog.written(a.share, 5);
    EXPECT_EQ(told, (std::vector<std::string>{"hold a"}));
    backlog.written(a.share, 1);
    EXPECT_EQ(told, (std::vector<std::string>{"hold a", "read a"}));
    EXPECT_EQ(backlog.total(), 4);
}

// Three links at once: the one that takes the total past its mark is held,
// and so is one adding more while it is; both are read again together once
// the total and their own backlogs are down.
TEST(ReceivingBacklog, LinksTogetherAreHeldPastTheTotalAndReadAgainOnceItIsDown) {
    auto backlog = backlogForTest();
    std::vector<std::string> told;
    BacklogLink a(told, "a");
    BacklogLink b(told, "b");
    BacklogLink c(told, "c");
    backlog.added(a.share, 6);
    backlog.added(b.share, 6);
    backlog.added(c.share, 6);
    backlog.added(a.share, 1);
    EXPECT_EQ(told, (std::vector<std::string>{"hold c", "hold a"}));
    backlog.written(b.share, 6);
    backlog.written(a.share, 3);
    EXPECT_EQ(told.size(), 2u) << "read again while the total was past its low mark";
    backlog.written(c.share, 3);
    EXPECT_EQ(told, (std::vector<std::string>{"hold c", "hold a", "read c", "read a"}));
}

// A transfer whose disk hangs keeps what it handed over: another link, held
// for the total, is read again once the disk wrote all of its own.
TEST(ReceivingBacklog, AHungTransferHoldsUpOnlyItsOwnLink) {
    auto backlog = backlogForTest();
    std::vector<std::string> told;
    BacklogLink hung(told, "hung");
    BacklogLink other(told, "other");
    backlog.added(hung.share, 9);
    backlog.added(other.share, 8);
    EXPECT_EQ(told, (std::vector<std::string>{"hold hung", "hold other"}));
    backlog.written(other.share, 7);
    EXPECT_EQ(told.size(), 2u);
    backlog.written(other.share, 1);
    EXPECT_EQ(told, (std::vector<std::string>{"hold hung", "hold other", "read other"}));
    backlog.added(other.share, 4);
    backlog.written(other.share, 4);
    EXPECT_EQ(told.size(), 3u);
    EXPECT_EQ(backlog.total(), 9);
}

}  // namespace
}  // namespace quorveline
