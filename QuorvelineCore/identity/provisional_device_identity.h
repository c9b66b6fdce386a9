#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "QuorvelineCore/crypto/p256_private_key.h"
#include "QuorvelineCore/identity/device_identity_providing.h"

namespace quorveline {

// An identity without a certificate: the fingerprint is the SHA-256 of the
// public key's DER SubjectPublicKeyInfo. Kept for tools; the application itself
// uses CertificateIdentity.
class ProvisionalDeviceIdentity final : public DeviceIdentityProviding {
  public:
    static constexpr std::string_view keyFileName = "identity-provisional.key";

    explicit ProvisionalDeviceIdentity(crypto::P256PrivateKey privateKey);

    // Reads the key from "identity-provisional.key" in `directory` (default:
    // defaultStateDirectory()), or makes and stores a new one when the file is
    // missing or holds no valid key. A file that exists but cannot be read throws.
    static ProvisionalDeviceIdentity loadOrCreate(
        const std::optional<std::filesystem::path>& directory = std::nullopt);
    // The user's data folder plus "Quorveline", created with mode 0700.
    static std::filesystem::path defaultStateDirectory();

    const Bytes& fingerprint() const override { return fingerprint_; }
    const std::string& deviceId() const override { return deviceId_; }
    const crypto::P256PrivateKey& privateKey() const { return privateKey_; }

  private:
    Bytes fingerprint_;
    std::string deviceId_;
    crypto::P256PrivateKey privateKey_;
};

}  // namespace quorveline
