#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/identity/pairing_invitation.h"

namespace quorveline {

// The short-lived permission for a phone to pair. While open it holds the one
// token the shown invitation carries and checks the proofs of "pair.request"
// against it. It closes by itself 120 s after opening, on the fifth failed
// proof, when a pairing completes (consume) or when the user closes it; opening
// again replaces the token, so earlier invitations stop working.
//
// Thread-safe: every operation holds the lock from its first read to its last
// write. Those told of a closing are called after the lock is let go.
class PairingWindow {
  public:
    static constexpr double ttlSeconds = 120;
    static constexpr int maxAttempts = 5;
    static constexpr std::int64_t invitationProtocolVersion = 1;

    struct Open {
        Clock::WallTime expiresAt;
        int attemptsRemaining;
        // Which invitation is open: each open() shows a new one, numbered
        // from 1 up, and one that closed never opens again.
        std::uint64_t invitation = 0;
        bool operator==(const Open&) const = default;
    };
    struct Closed {
        bool operator==(const Closed&) const = default;
    };
    using State = std::variant<Closed, Open>;

    // Raw values travel as the reason of a failed "pair.result".
    enum class Rejection {
        windowClosed,
        invalidProof,
        tooManyAttempts,
        rejectedByUser,
        unsupportedVersion
    };

    class Verification {
      public:
        static Verification verified(Open proved) { return Verification(std::nullopt, proved); }
        static Verification rejected(Rejection reason) {
            return Verification(reason, std::nullopt);
        }
        bool isVerified() const { return !rejection_; }
        const std::optional<Rejection>& rejection() const { return rejection_; }
        // The invitation the proof was right for, as it was then.
        const std::optional<Open>& proved() const { return proved_; }
        bool operator==(const Verification&) const = default;

      private:
        Verification(std::optional<Rejection> rejection, std::optional<Open> proved)
            : rejection_(rejection), proved_(proved) {}
        std::optional<Rejection> rejection_;
        std::optional<Open> proved_;
    };
    // Called when an open invitation closes before its expiry: used by a
    // pairing, closed by the user, its last failed proof, or replaced by a new
    // one. It runs on the thread that closed it, so it must not block.
    using Closing = std::function<void()>;
    // The listener is told while the handle lives.
    using Listening = std::shared_ptr<const Closing>;

    PairingWindow(std::string ownDeviceId, Bytes ownFingerprint, std::string displayName,
                  std::shared_ptr<const Clock> clock = SystemClock::shared());

    State state() const;
    bool isOpen() const;

    // New token and expiry; the invitation to show. Throws RandomSourceError.
    PairingInvitation open(std::optional<std::string> address = std::nullopt,
                           std::optional<std::uint16_t> port = std::nullopt);
    Verification verify(std::span<const std::uint8_t> proof,
                        std::span<const std::uint8_t> clientFingerprint,
                        std::int64_t protocolVersion);
    // After a completed pairing.
    void consume();
    void close();

    [[nodiscard]] Listening whenClosed(Closing closing);

  private:
    State stateLocked() const;
    // Whether an invitation was open and is closed now.
    bool clearLocked();
    // Those to tell, gathered under the lock.
    std::vector<Listening> listenersLocked();
    static void tell(const std::vector<Listening>& listeners);

    mutable std::mutex mutex_;
    std::shared_ptr<const Clock> clock_;
    std::optional<Bytes> token_;
    std::optional<Clock::WallTime> expiresAt_;
    int attemptsUsed_ = 0;
    std::uint64_t invitations_ = 0;
    std::vector<std::weak_ptr<const Closing>> listeners_;
    const Bytes ownFingerprint_;
    const std::string ownDeviceId_;
    const std::string displayName_;
    Log log_ = Log::core("pairing");
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::PairingWindow::Rejection> {
    using R = quorveline::PairingWindow::Rejection;
    static constexpr std::array<std::pair<R, std::string_view>, 5> values{{
        {R::windowClosed, "window_closed"},
        {R::invalidProof, "invalid_proof"},
        {R::tooManyAttempts, "too_many_attempts"},
        {R::rejectedByUser, "rejected_by_user"},
        {R::unsupportedVersion, "unsupported_version"},
    }};
};
