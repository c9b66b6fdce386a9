/*
 * Loads the identity from its directory, or creates and saves one. loadOrCreate() prepares the
 * directory first, then tries loadExisting(), and only on nullopt generates an identity and calls
 * persist(). The certificate file decides whether an identity exists; its key is then sought in
 * the keychain, if there is one, and after that in the key file. When the key is missing, unusable
 * or does not match, loadExisting() calls erase() before it returns nullopt, so the new identity
 * replaces the old remains.
 */
#include "QuorvelineCore/identity/identity_store.h"

#include <openssl/crypto.h>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/common/xdg.h"
#include "QuorvelineCore/identity/code_signature.h"

namespace quorveline {

namespace {

// Wipes a copy of key bytes when it goes out of scope.
struct WipedOnExit {
    // A reference, so the wiper must be declared after the buffer it names: it is then destroyed
    // first, while the memory still exists. OPENSSL_cleanse is not optimised away, as a memset on
    // memory about to be freed may be.
    Bytes& bytes;
    ~WipedOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

std::string_view rawValue(IdentityStore::StorageMode mode) {
    return mode == IdentityStore::StorageMode::keychain ? "keychain" : "file";
}

IdentityStore::IdentityStore(Namespace ns, std::filesystem::path directory,
                             std::shared_ptr<Keychain> keychain, std::shared_ptr<const Clock> clock)
    : directory_(std::move(directory)),
      keychain_(std::move(keychain)),
      namespace_(ns),
      clock_(std::move(clock)) {}

std::string_view IdentityStore::folderName(Namespace ns) {
    return ns == Namespace::app ? "Quorveline" : "Quorveline-dev";
}

std::string_view IdentityStore::keychainService(Namespace ns) {
    return ns == Namespace::app ? "dev.quorveline.identity" : "dev.quorveline.identity.dev";
}

std::filesystem::path IdentityStore::stateDirectory(Namespace ns) {
    return xdg::dataHome() / folderName(ns);
}

std::filesystem::path IdentityStore::certificatePath() const {
    return directory_ / certificateFileName;
}

std::filesystem::path IdentityStore::keyPath() const {
    return directory_ / keyFileName;
}

IdentityStore::Loaded IdentityStore::loadOrCreate() const {
    ensurePrivateDirectory(directory_);
    if (auto existing = loadExisting())
        return std::move(*existing);

    const CertificateIdentity identity =
        CertificateIdentity::generate(commonNamePrefix, clock_->now());
    const StorageMode mode = persist(identity);
    log_.notice("identidade criada: " + identity.deviceId() + " (" + std::string(rawValue(mode)) +
                ")");
    return Loaded{identity, mode, true};
}

std::optional<IdentityStore::Loaded> IdentityStore::loadExisting() const {
    std::optional<Bytes> certificate = files::readIfExists(certificatePath());
    if (!certificate)
        return std::nullopt;

    std::optional<Bytes> keyBytes;
    StorageMode mode = StorageMode::file;
    if (allowKeychain()) {
        keyBytes = readFromKeychain();
        if (keyBytes)
            mode = StorageMode::keychain;
    }
    // Also reached when a keychain is given but has no item, as after persist() fell back to the
    // file. A keychain that throws does not get here.
    if (!keyBytes)
        keyBytes = files::readIfExists(keyPath(), 4096);

    std::optional<crypto::P256PrivateKey> key;
    if (keyBytes) {
        WipedOnExit wipe{*keyBytes};
        try {
            key = crypto::P256PrivateKey::fromRawRepresentation(*keyBytes);
        } catch (const crypto::InvalidPrivateKeyError&) {
            // Bytes that form no valid key count as a missing key and lead to the erase below.
            key.reset();
        }
    }
    if (!key) {
        log_.error("certificado encontrado sem chave privada; recriando identidade");
        erase();
        return std::nullopt;
    }

    // A certificate that does not parse is thrown while the key is intact: the
    // files stay for the user or a later version to look at.
    std::optional<CertificateIdentity> identity =
        CertificateIdentity::fromStored(std::move(*certificate), std::move(*key));
    if (!identity) {
        log_.error("certificado não corresponde à chave privada; recriando identidade");
        erase();
        return std::nullopt;
    }
    return Loaded{std::move(*identity), mode, false};
}

IdentityStore::StorageMode IdentityStore::persist(const CertificateIdentity& identity) const {
    // The certificate goes first. If the key is then never stored, the next load finds a new
    // certificate without its key and replaces it.
    files::writeAtomically(certificatePath(), identity.certificateDER(),
                           files::Permissions::systemDefault);

    Bytes key = identity.privateKey().rawRepresentation();
    WipedOnExit wipe{key};
    if (allowKeychain() && storeInKeychain(key)) {
        // The file is removed only after the keychain has accepted the key, so a refused add()
        // still ends with the key written to the file.
        files::removeIfExists(keyPath());
        return StorageMode::keychain;
    }
    log_.notice("Keychain não usado (assinatura " +
                std::string(CodeSignature::rawValue(CodeSignature::current())) +
                "); chave em arquivo 0600");
    files::writeAtomically(keyPath(), key, files::Permissions::ownerOnly);
    return StorageMode::file;
}

void IdentityStore::erase() const noexcept {
    if (keychain_) {
        // The function is noexcept, so an exception escaping from the keychain would end the
        // process. Swallowing it also lets the files be removed.
        try {
            keychain_->remove(keychainQuery());
        } catch (...) {
        }
    }
    // The key file goes before the certificate, so an interruption between the two leaves no stray
    // key file.
    files::removeIfExists(keyPath());
    files::removeIfExists(certificatePath());
}

KeychainQuery IdentityStore::keychainQuery() const {
    return KeychainQuery{std::string(keychainService(namespace_)), std::string(keychainAccount)};
}

std::optional<Bytes> IdentityStore::readFromKeychain() const {
    if (!keychain_)
        return std::nullopt;
    return keychain_->copyData(keychainQuery());
}

bool IdentityStore::storeInKeychain(std::span<const std::uint8_t> key) const {
    if (!keychain_)
        return false;
    const KeychainQuery query = keychainQuery();
    // An earlier item under the same service and account goes first, so the new key replaces it.
    // If add() then fails, the old item is already gone and persist() relies on the file.
    keychain_->remove(query);
    const int status = keychain_->add(query, key);
    if (status != Keychain::success) {
        log_.debug("SecItemAdd falhou com status " + std::to_string(status));
        return false;
    }
    return true;
}

}  // namespace quorveline
