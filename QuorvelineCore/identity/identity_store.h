#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/keychain.h"

namespace quorveline {

// Keeps this computer's CertificateIdentity across runs: the certificate in
// "identity.cer" and the private key either in a keychain (when one is given) or
// in "identity.key", a 0600 file holding the 32-byte scalar.
//
// Only a missing certificate makes a new identity. A certificate without a
// usable key, or with another key, is replaced; any other failure to read is
// thrown and leaves the files alone, because a new identity makes every paired
// device pair again.
class IdentityStore {
  public:
    enum class Namespace { app, development };
    enum class StorageMode { keychain, file };

    struct Loaded {
        CertificateIdentity identity;
        StorageMode storageMode;
        bool isNew;
        bool operator==(const Loaded&) const = default;
    };

    static constexpr std::string_view certificateFileName = "identity.cer";
    static constexpr std::string_view keyFileName = "identity.key";
    static constexpr std::string_view commonNamePrefix = "Quorveline";
    static constexpr std::string_view keychainAccount = "device-private-key";

    // `keychain` null: the key lives in the file. `clock` dates new certificates.
    IdentityStore(Namespace ns, std::filesystem::path directory,
                  std::shared_ptr<Keychain> keychain = nullptr,
                  std::shared_ptr<const Clock> clock = SystemClock::shared());

    // The namespace's folder inside the user's data folder ("Quorveline" or
    // "Quorveline-dev"). Nothing is created. Throws when there is no data folder.
    static std::filesystem::path stateDirectory(Namespace ns);
    static std::string_view folderName(Namespace ns);
    static std::string_view keychainService(Namespace ns);

    Loaded loadOrCreate() const;
    // The stored identity, or nullopt when a new one must be made. Throws when
    // the certificate is not a certificate or a file cannot be read.
    std::optional<Loaded> loadExisting() const;
    // Writes the identity; returns where the key went. Throws FileError.
    StorageMode persist(const CertificateIdentity& identity) const;
    // Removes both files and the keychain item; never fails.
    void erase() const noexcept;

    // nullopt when there is no item; a failing keychain throws.
    std::optional<Bytes> readFromKeychain() const;
    bool storeInKeychain(std::span<const std::uint8_t> key) const;
    KeychainQuery keychainQuery() const;

    const std::filesystem::path& directory() const { return directory_; }
    bool allowKeychain() const { return keychain_ != nullptr; }
    Namespace ns() const { return namespace_; }

  private:
    std::filesystem::path certificatePath() const;
    std::filesystem::path keyPath() const;

    std::filesystem::path directory_;
    std::shared_ptr<Keychain> keychain_;
    Namespace namespace_;
    std::shared_ptr<const Clock> clock_;
    Log log_ = Log::core("identity");
};

std::string_view rawValue(IdentityStore::StorageMode mode);

}  // namespace quorveline
