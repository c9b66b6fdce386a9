/*
 * Checks single-use, time-limited screen invitations against a hand-driven clock, so expiry is
 * tested to the millisecond without waiting. A test issues an invitation from the fixture's store,
 * then redeems it with consume or withdraws it with revoke, and reads activeCount to see what is
 * left. consume goes by the token text, revoke by the screen id, so tests parse invite.screenId
 * back into a Uuid.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/screen/screen_invite_tokens.h"
#include "QuorvelineCore/screen/screen_json.h"

using namespace quorveline;
using namespace std::chrono_literals;

namespace {

struct ScreenInviteTokensTest : ::testing::Test {
    // Has to stay above tokens, whose initialiser reads it. Both share the same clock, so advance
    // moves the store's time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScreenInviteTokens tokens{ScreenInviteTokens::defaultLifetime, clock};
};

TEST_F(ScreenInviteTokensTest, IssueMakesAValidInvitation) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto invite = tokens.issue("TAB", ScreenMode::mirror);
        EXPECT_NO_THROW(invite.validate());
        EXPECT_EQ(invite.token.size(), 43u);
        EXPECT_EQ(invite.token.find_first_of("+/="), std::string::npos);
        // The id must already be in lowercase canonical form: parsing and lowercasing it may not
        // change the text.
        EXPECT_EQ(invite.screenId, Uuid::parse(invite.screenId)->lowercased());
        EXPECT_EQ(invite.mode, ScreenMode::mirror);
        EXPECT_EQ(invite.expiresInMs, 60000);
        EXPECT_TRUE(seen.insert(invite.token).second);
    }
    EXPECT_EQ(ScreenInviteTokens(1.5s, clock).issue("TAB", ScreenMode::extend).expiresInMs, 1500);
}

TEST_F(ScreenInviteTokensTest, ExpiresAtTheEndOfItsLifetime) {
    const auto first = tokens.issue("TAB", ScreenMode::extend);
    const auto second = tokens.issue("TAB", ScreenMode::extend);
    // One millisecond short of the 60000 ms lifetime both invitations still live. The next 1 ms
    // makes the age equal to the lifetime, and that already counts as expired.
    clock->advance(59'999ms);
    EXPECT_EQ(tokens.activeCount(), 2u);
    EXPECT_EQ(tokens.consume(first.token, "TAB"), Uuid::parse(first.screenId));
    clock->advance(1ms);
    EXPECT_EQ(tokens.consume(second.token, "TAB"), std::nullopt);
    EXPECT_EQ(tokens.activeCount(), 0u);
}

TEST_F(ScreenInviteTokensTest, OneUseByTheInvitedDeviceOnly) {
    const auto a = tokens.issue("TAB", ScreenMode::extend);
    const auto b = tokens.issue("TAB", ScreenMode::extend);
    // Another device's attempt neither succeeds nor uses the invitation up.
    EXPECT_EQ(tokens.consume(a.token, "OTHER"), std::nullopt);
    EXPECT_EQ(tokens.consume(b.token, "TAB"), Uuid::parse(b.screenId));
    EXPECT_EQ(tokens.consume(a.token, "TAB"), Uuid::parse(a.screenId));
    EXPECT_EQ(tokens.consume(a.token, "TAB"), std::nullopt);
    EXPECT_EQ(tokens.consume(b.token, "TAB"), std::nullopt);
}

TEST_F(ScreenInviteTokensTest, TokensCompareByteForByte) {
    const auto invite = tokens.issue("TAB", ScreenMode::extend);
    std::string lastChanged = invite.token;
    // Picks a letter that differs from the present last one, so this variant cannot equal the real
    // token by chance.
    lastChanged.back() = lastChanged.back() == 'A' ? 'B' : 'A';
    std::string caseChanged = invite.token;
    for (char& c : caseChanged) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            // Flipping bit 0x20 swaps the case of an ASCII letter: 'A' (0x41) becomes 'a' (0x61).
            c = static_cast<char>(c ^ 0x20);
            break;
        }
    }
    for (const std::string& near :
         {lastChanged, caseChanged, invite.token.substr(0, 42), invite.token + "A",
          invite.token + std::string(1, '\0'), std::string()}) {
        EXPECT_EQ(tokens.consume(near, "TAB"), std::nullopt) << near;
    }
    // None of the near misses may have used the invitation up.
    EXPECT_EQ(tokens.consume(invite.token, "TAB"), Uuid::parse(invite.screenId));
}

TEST_F(ScreenInviteTokensTest, Revoke) {
    const auto invite = tokens.issue("TAB", ScreenMode::extend);
    const Uuid screenId = *Uuid::parse(invite.screenId);
    EXPECT_FALSE(tokens.revoke(screenId, "OTHER"));
    EXPECT_FALSE(tokens.revoke(Uuid::random(), "TAB"));
    EXPECT_TRUE(tokens.revoke(screenId, "TAB"));
    EXPECT_EQ(tokens.consume(invite.token, "TAB"), std::nullopt);
    EXPECT_FALSE(tokens.revoke(screenId, "TAB"));

    const auto other = tokens.issue("TAB", ScreenMode::extend);
    // With nullopt in place of a device, the screen id alone is enough to revoke.
    EXPECT_TRUE(tokens.revoke(*Uuid::parse(other.screenId), std::nullopt));
    EXPECT_EQ(tokens.activeCount(), 0u);
}

}  // namespace
