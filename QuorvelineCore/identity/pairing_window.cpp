#include "QuorvelineCore/identity/pairing_window.h"

#include <openssl/crypto.h>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/pairing_proof.h"

namespace quorveline {

namespace {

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
    return Open{*expiresAt_, maxAttempts - attemptsUsed_};
}

void PairingWindow::clearLocked() {
    if (token_)
        OPENSSL_cleanse(token_->data(), token_->size());
    token_.reset();
    expiresAt_.reset();
    attemptsUsed_ = 0;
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
    std::lock_guard lock(mutex_);
    // Drawn first: a failing random source leaves the window as it was.
    Bytes token = PairingInvitation::generateToken();
    clearLocked();
    token_ = token;
    expiresAt_ = clock_->now() + ttl;
    attemptsUsed_ = 0;
    log_.notice("janela de pareamento aberta por " + std::to_string(static_cast<long>(ttlSeconds)) +
                "s");
    return PairingInvitation{
        invitationProtocolVersion, ownDeviceId_, ownFingerprint_, std::move(token), displayName_,
        std::move(address),        port};
}

PairingWindow::Verification PairingWindow::verify(std::span<const std::uint8_t> proof,
                                                  std::span<const std::uint8_t> clientFingerprint,
                                                  std::int64_t protocolVersion) {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<Closed>(stateLocked())) {
        // Any peer may try as often as it connects.
        logFolded(log_, "pareamento.janela-fechada", "tentativa de pareamento com a janela fechada",
                  LogLevel::notice, "tentativas com a janela fechada");
        return Verification::rejected(Rejection::windowClosed);
    }
    if (protocolVersion != invitationProtocolVersion)
        return Verification::rejected(Rejection::unsupportedVersion);

    ++attemptsUsed_;
    if (PairingProof::verify(*token_, ownFingerprint_, clientFingerprint, proof))
        return Verification::verified();

    log_.error("prova de pareamento inválida (" + std::to_string(attemptsUsed_) + "/" +
               std::to_string(maxAttempts) + ")");
    if (attemptsUsed_ >= maxAttempts) {
        log_.error("tentativas esgotadas; fechando a janela");
        clearLocked();
        return Verification::rejected(Rejection::tooManyAttempts);
    }
    return Verification::rejected(Rejection::invalidProof);
}

void PairingWindow::consume() {
    std::lock_guard lock(mutex_);
    log_.notice("pareamento concluído; janela consumida");
    clearLocked();
}

void PairingWindow::close() {
    std::lock_guard lock(mutex_);
    clearLocked();
}

}  // namespace quorveline
