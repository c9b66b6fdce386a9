/*
 * Keeps the pending invitations in one vector under one mutex: issue() adds an entry, and
 * consume() or revoke() takes it out. No timer runs; expired entries leave when issue(), consume()
 * or activeCount() next prunes, which is why consume() prunes before it searches.
 */
#include "QuorvelineCore/screen/screen_invite_tokens.h"

#include <cmath>
#include <stdexcept>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

namespace {

constexpr std::size_t tokenBytes = 32;

// The encoded text has to meet isScreenTokenText, since the reader of the invitation checks the
// token against that form.
std::string randomToken() {
    const Bytes bytes = secureRandomBytes(tokenBytes);
    return DeviceIdentifier::base64URLEncode(bytes);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ScreenInviteTokens::ScreenInviteTokens(Lifetime lifetime, std::shared_ptr<const Clock> clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {
    // Far beyond any sensible lifetime, and still safe to add to a wall time.
    constexpr double maxSeconds = 365.0 * 24 * 3600;
    // NaN compares false with both bounds and would slip through them, so finiteness is tested
    // separately.
    if (!std::isfinite(lifetime.count()) || lifetime.count() <= 0 || lifetime.count() > maxSeconds)
        throw std::invalid_argument("ScreenInviteTokens: lifetime out of range");
    if (!clock_)
        throw std::invalid_argument("ScreenInviteTokens: no clock");
}

// The caller must hold mutex_. The bound is inclusive: with a 60-second lifetime, an entry is
// already gone at exactly 60 seconds.
void ScreenInviteTokens::pruneLocked(Clock::WallTime now) {
    std::erase_if(entries_, [now](const Entry& e) { return e.expiresAt <= now; });
}

ScreenInvitePayload ScreenInviteTokens::issue(std::string_view deviceId, ScreenMode mode) {
    const Uuid screenId = Uuid::random();
    // Made before the lock is taken, so other threads do not wait on the random source, and a
    // throw from it leaves the store unchanged.
    std::string token = randomToken();

    std::lock_guard lock(mutex_);
    pruneLocked(clock_->now());
    const auto expiresAt =
        clock_->now() + std::chrono::duration_cast<Clock::WallTime::duration>(lifetime_);
    // The entry gets its own copy of the token, because the local string is moved into the payload
    // below.
    entries_.push_back(Entry{screenId, token, std::string(deviceId), expiresAt});
    return ScreenInvitePayload{
        screenId.lowercased(),
        std::move(token),
        mode,
        static_cast<std::int64_t>(std::trunc(lifetime_.count() * 1000.0)),
    };
}

std::optional<Uuid> ScreenInviteTokens::consume(std::string_view token, std::string_view deviceId) {
    const auto presented = bytesOf(token);

    std::lock_guard lock(mutex_);
    pruneLocked(clock_->now());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!DeviceIdentifier::fingerprintsEqual(bytesOf(it->token), presented))
            continue;
        if (it->deviceId != deviceId)
            return std::nullopt;
        // Copied out first, because the erase destroys the entry. Search and erase share one lock,
        // so two threads presenting the same token cannot both succeed.
        const Uuid screenId = it->screenId;
        entries_.erase(it);
        return screenId;
    }
    return std::nullopt;
}

bool ScreenInviteTokens::revoke(const Uuid& screenId, std::optional<std::string_view> deviceId) {
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(entries_, [&](const Entry& e) {
        return e.screenId == screenId && (!deviceId || e.deviceId == *deviceId);
    });
    return removed > 0;
}

std::size_t ScreenInviteTokens::activeCount() {
    std::lock_guard lock(mutex_);
    pruneLocked(clock_->now());
    return entries_.size();
}

}  // namespace quorveline
