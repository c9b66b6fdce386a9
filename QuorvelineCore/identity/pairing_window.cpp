/*
 * Keeps one pairing token alive for a limited time and number of attempts, and tells listeners
 * when an open invitation ends early. open installs a token, verify checks proofs against it, and
 * consume or close removes it. The methods ending in Locked expect the caller to hold the mutex.
 * Each closing path clears the state, gathers the listeners under the lock, unlocks and only then
 * calls them, so a listener may call back into the window without deadlock.
 */
#include "QuorvelineCore/identity/pairing_window.h"

#include <openssl/crypto.h>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/pairing_proof.h"

namespace quorveline {

namespace {

// ttlSeconds is a floating-point count, so it needs an explicit cast to the clock's own duration
// before it can be added to a time point.
constexpr auto ttl = std::chrono::duration_cast<Clock::WallTime::duration>(
    std::chrono::duration<double>(PairingWindow::ttlSeconds));

}  // namespace

PairingWindow::PairingWindow(std::string ownDeviceId, Bytes ownFingerprint, std::string displayName,
                             std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)),
      ownFingerprint_(std::move(ownFingerprint)),
      ownDeviceId_(std::move(ownDeviceId)),
      displayName_(std::move(displayName)) {}

PairingWindow::State PairingWindow::stateLocked() const {
    // Expiry clears nothing; an expired window is merely reported closed.
    if (!expiresAt_ || !token_ || !(clock_->now() < *expiresAt_))
        return Closed{};
    return Open{*expiresAt_, maxAttempts - attemptsUsed_, invitations_};
}

bool PairingWindow::clearLocked() {
    // Must be read before the fields are reset. For a window that has already expired it is false,
    // so callers notify nobody, yet the token is still wiped.
    const bool wasOpen = std::holds_alternative<Open>(stateLocked());
    // Wiped before the reset, since releasing the memory would not erase the bytes.
    if (token_)
        OPENSSL_cleanse(token_->data(), token_->size());
    token_.reset();
    expiresAt_.reset();
    attemptsUsed_ = 0;
    return wasOpen;
}

std::vector<PairingWindow::Listening> PairingWindow::listenersLocked() {
    std::vector<Listening> alive;
    // One pass removes the listeners whose handles are gone and locks the rest. The returned
    // shared pointers keep each callback alive until tell has run, even if its owner drops the
    // handle in between.
    std::erase_if(listeners_, [&](const std::weak_ptr<const Closing>& weak) {
        auto listener = weak.lock();
        if (!listener)
            return true;
        alive.push_back(std::move(listener));
        return false;
    });
    return alive;
}

void PairingWindow::tell(const std::vector<Listening>& listeners) {
    for (const auto& listener : listeners)
        (*listener)();
}

PairingWindow::Listening PairingWindow::whenClosed(Closing closing) {
    auto listener = std::make_shared<const Closing>(std::move(closing));
    std::lock_guard lock(mutex_);
    // Only a weak reference is stored, so dropping the returned handle is what ends the
    // subscription.
    listeners_.push_back(listener);
    return listener;
}

PairingWindow::State PairingWindow::state() const {
    std::lock_guard lock(mutex_);
    return stateLocked();
}

bool PairingWindow::isOpen() const {
    return std::holds_alternative<Open>(state());
}

PairingInvitation PairingWindow::open(std::optional<std::string> address,
                                      std::optional<std::uint16_t> port) {
    std::vector<Listening> toTell;
    std::unique_lock lock(mutex_);
    // Drawn first: a failing random source leaves the window as it was.
    Bytes token = PairingInvitation::generateToken();
    if (clearLocked())
        toTell = listenersLocked();
    // Copied, because the same bytes are moved into the returned invitation below.
    token_ = token;
    expiresAt_ = clock_->now() + ttl;
    attemptsUsed_ = 0;
    ++invitations_;
    log_.notice("janela de pareamento aberta por " + std::to_string(static_cast<long>(ttlSeconds)) +
                "s");
    lock.unlock();
    tell(toTell);
    return PairingInvitation{
        invitationProtocolVersion, ownDeviceId_, ownFingerprint_, std::move(token), displayName_,
        std::move(address),        port};
}

PairingWindow::Verification PairingWindow::verify(std::span<const std::uint8_t> proof,
                                                  std::span<const std::uint8_t> clientFingerprint,
                                                  std::int64_t protocolVersion) {
    std::unique_lock lock(mutex_);
    if (std::holds_alternative<Closed>(stateLocked())) {
        // Any stranger may ask while no invitation is open, as often as it likes.
        logFolded(log_, "pareamento.janela-fechada", "tentativa de pareamento com a janela fechada",
                  LogLevel::notice, "tentativas com a janela fechada");
        return Verification::rejected(Rejection::windowClosed);
    }
    // Checked before the counter, so a request with the wrong version costs no attempt.
    if (protocolVersion != invitationProtocolVersion)
        return Verification::rejected(Rejection::unsupportedVersion);

    // Counted before the check, so a correct proof uses an attempt too: right at the first try, it
    // reports 4 remaining. Success leaves the window open until consume, close, a new open or
    // expiry.
    ++attemptsUsed_;
    if (PairingProof::verify(*token_, ownFingerprint_, clientFingerprint, proof))
        return Verification::verified(std::get<Open>(stateLocked()));

    log_.error("prova de pareamento inválida (" + std::to_string(attemptsUsed_) + "/" +
               std::to_string(maxAttempts) + ")");
    // With a limit of 5, failures one to four return invalidProof; the fifth makes 5 >= 5, closes
    // the window and returns tooManyAttempts instead.
    if (attemptsUsed_ >= maxAttempts) {
        log_.error("tentativas esgotadas; fechando a janela");
        clearLocked();
        const auto toTell = listenersLocked();
        lock.unlock();
        tell(toTell);
        return Verification::rejected(Rejection::tooManyAttempts);
    }
    return Verification::rejected(Rejection::invalidProof);
}

void PairingWindow::consume() {
    std::unique_lock lock(mutex_);
    log_.notice("pareamento concluído; janela consumida");
    // If the window had expired or was closed before this call, there is no early closing to
    // announce and the listeners stay uncalled.
    if (!clearLocked())
        return;
    const auto toTell = listenersLocked();
    lock.unlock();
    tell(toTell);
}

void PairingWindow::close() {
    std::unique_lock lock(mutex_);
    if (!clearLocked())
        return;
    const auto toTell = listenersLocked();
    lock.unlock();
    tell(toTell);
}

}  // namespace quorveline
