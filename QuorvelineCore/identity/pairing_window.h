#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
// write.
class PairingWindow {
  public:
    static constexpr double ttlSeconds = 120;
    static constexpr int maxAttempts = 5;
    static constexpr std::int64_t invitationProtocolVersion = 1;

    struct Open {
        Clock::WallTime expiresAt;
        int attemptsRemaining;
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
        static Verification verified() { return Verification(std::nullopt); }
        static Verification rejected(Rejection reason) { return Verification(reason); }
        bool isVerified() const { return !rejection_; }
        const std::optional<Rejection>& rejection() const { return rejection_; }
        bool operator==(const Verification&) const = default;

      private:
        explicit Verification(std::optional<Rejection> rejection) : rejection_(rejection) {}
        std::optional<Rejection> rejection_;
    };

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

  private:
    State stateLocked() const;
    void clearLocked();

    mutable std::mutex mutex_;
    std::shared_ptr<const Clock> clock_;
    std::optional<Bytes> token_;
    std::optional<Clock::WallTime> expiresAt_;
    int attemptsUsed_ = 0;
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
