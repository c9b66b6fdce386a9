#pragma once

// The pending one-shot invitations to open a screen channel. Each is made for
// one device, may be used once by it, and expires after the store's lifetime.
// Nothing is persisted. Safe to call from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/screen/screen_mode.h"

namespace quorveline {

class ScreenInviteTokens {
  public:
    using Lifetime = std::chrono::duration<double>;

    struct Entry {
        Uuid screenId;
        std::string token;
        // The only device that may use the token.
        std::string deviceId;
        Clock::WallTime expiresAt;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr Lifetime defaultLifetime{60.0};

    // `lifetime` must be positive and finite (std::invalid_argument otherwise).
    explicit ScreenInviteTokens(Lifetime lifetime = defaultLifetime,
                                std::shared_ptr<const Clock> clock = SystemClock::shared());

    // A new invitation: a random screen id and a 32-byte token from the CSPRNG,
    // valid for the lifetime. Earlier invitations of the device stay valid.
    // Throws RandomSourceError when the secure random source fails: there is
    // no weaker fallback for a token that grants a screen channel.
    ScreenInvitePayload issue(std::string_view deviceId, ScreenMode mode);

    // Redeems a pending invitation: the screen id when the token matches (in
    // time independent of where it differs) and was issued to `deviceId`; the
    // invitation is then gone. A token of another device stays pending.
    std::optional<Uuid> consume(std::string_view token, std::string_view deviceId);

    // Drops the invitations of `screenId` (only those of `deviceId` when
    // given); true when any went. Expired entries are not pruned here.
    bool revoke(const Uuid& screenId, std::optional<std::string_view> deviceId = std::nullopt);

    // Unexpired pending invitations.
    std::size_t activeCount();

  private:
    void pruneLocked(Clock::WallTime now);

    const Lifetime lifetime_;
    const std::shared_ptr<const Clock> clock_;
    std::mutex mutex_;
    // In issue order.
    std::vector<Entry> entries_;
};

}  // namespace quorveline
