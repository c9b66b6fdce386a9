/*
 * Runs the identity store on temporary folders and a fake keychain to see when it loads the saved
 * identity, when it replaces it and when it fails without changing anything. The certificate is
 * kept in identity.cer and the private key either in identity.key or in the keychain. A missing,
 * malformed or mismatched key leads to a new identity, while a damaged certificate, an unreadable
 * path or a failing keychain read throws. Log lines are matched as literal text, so rewording them
 * in the store breaks tests here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/identity/identity_store.h"
#include "fakes/fake_keychain.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace quorveline;
using quorveline::testing::FakeKeychain;
using quorveline::testing::LogCapture;
using quorveline::testing::TempDir;

namespace {

mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask removes the file type but keeps the setuid, setgid and sticky bits, so those would
    // also break an expected 0700. If stat fails, the zeroed struct yields 0 beside the recorded
    // failure.
    return st.st_mode & 07777;
}

// A missing file reads as empty bytes, so a comparison with real content fails as an ordinary
// expectation.
Bytes contents(const std::filesystem::path& path) {
    return files::readIfExists(path).value_or(Bytes{});
}

// Restores an environment variable when the test ends.
class ScopedEnv {
  public:
    // A null value unsets the variable for the scope. The name is kept as a pointer and not
    // copied, so it must outlive the object; string literals do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the change, because setenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Objects in nested scopes are destroyed in reverse order, so each one puts back the value it
    // found.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    // Empty means the variable was not set at all, which differs from being set to an empty
    // string.
    std::optional<std::string> old_;
};

}  // namespace

TEST(IdentityStore, FirstRunCreatesAnIdentityThatTheNextRunLoads) {
    TempDir dir;
    // The test does not create this path, so the store must make the folder along with the "data"
    // level above it.
    const auto folder = dir / "data/Quorveline";
    // Capturing has to begin before the first load, whose messages are checked below.
    LogCapture logs;

    const IdentityStore::Loaded first =
        IdentityStore(IdentityStore::Namespace::app, folder).loadOrCreate();
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(first.storageMode, IdentityStore::StorageMode::file);
    EXPECT_EQ(first.identity.certificate().subjectCommonName(), "Quorveline Device");
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(contents(folder / "identity.cer"), first.identity.certificateDER());
    EXPECT_EQ(contents(folder / "identity.key"), first.identity.privateKey().rawRepresentation());
    EXPECT_EQ(permissionsOf(folder / "identity.key"), 0600u);
    EXPECT_TRUE(logs.contains("Keychain não usado (assinatura unsigned); chave em arquivo 0600"));
    EXPECT_TRUE(logs.contains("identidade criada: " + first.identity.deviceId() + " (file)"));
    // Only the two files: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);

    // A separate store object is used, so the identity can come only from the files and not from
    // memory.
    const IdentityStore::Loaded second =
        IdentityStore(IdentityStore::Namespace::app, folder).loadOrCreate();
    EXPECT_FALSE(second.isNew);
    EXPECT_EQ(second.storageMode, IdentityStore::StorageMode::file);
    EXPECT_EQ(second.identity.deviceId(), first.identity.deviceId());
    EXPECT_EQ(second.identity, first.identity);
}

TEST(IdentityStore, KeyFileIsOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    // With a zero umask, a file created with default permissions comes out as 0666, so 0600 on the
    // key proves that the store asks for it explicitly. The umask belongs to the whole process and
    // is put back before the expectations run.
    const mode_t old = ::umask(0);
    const auto loaded = IdentityStore(IdentityStore::Namespace::app, dir.path()).loadOrCreate();
    ::umask(old);
    EXPECT_TRUE(loaded.isNew);
    EXPECT_EQ(permissionsOf(dir / "identity.key"), 0600u);
    EXPECT_EQ(permissionsOf(dir / "identity.cer"), 0666u);  // left to the umask
}

TEST(IdentityStore, AWiderDataFolderIsTightened) {
    TempDir dir;
    const auto folder = dir / "Quorveline";
    // The mode passed at creation is filtered by the umask, so chmod sets 0755 exactly and gives
    // the store something to tighten.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    IdentityStore(IdentityStore::Namespace::app, folder).loadOrCreate();
    EXPECT_EQ(permissionsOf(folder), 0700u);
}

TEST(IdentityStore, AKeyThatCannotServeTheCertificateIsReplaced) {
    // A deleted key and a key of the wrong length share one log line, since neither yields a
    // usable key. The third row stores a well-formed key that belongs to no saved certificate and
    // gets its own message.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* line;
    } rows[] = {
        {"key deleted", [](const auto& key) { std::filesystem::remove(key); },
         "certificado encontrado sem chave privada; recriando identidade"},
        {"key of 31 bytes",
         [](const auto& key) {
             // A raw P-256 private key has 32 bytes, so 31 cannot be parsed as one.
             files::writeAtomically(key, Bytes(31, 7), files::Permissions::ownerOnly);
         },
         "certificado encontrado sem chave privada; recriando identidade"},
        {"another valid key",
         [](const auto& key) {
             files::writeAtomically(key, crypto::P256PrivateKey::generate().rawRepresentation(),
                                    files::Permissions::ownerOnly);
         },
         "certificado não corresponde à chave privada; recriando identidade"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        IdentityStore store(IdentityStore::Namespace::app, dir.path());
        const auto first = store.loadOrCreate();
        row.damage(dir / "identity.key");

        // Capturing starts after the first load and the damage, so the expected line can come only
        // from the second load.
        LogCapture logs;
        const auto second = store.loadOrCreate();
        EXPECT_TRUE(logs.contains(row.line));
        EXPECT_TRUE(second.isNew);
        EXPECT_NE(second.identity.fingerprint(), first.identity.fingerprint());
        EXPECT_EQ(contents(dir / "identity.cer"), second.identity.certificateDER());
        EXPECT_EQ(permissionsOf(dir / "identity.key"), 0600u);
        // A third load must return the replacement, which shows that the new certificate and key
        // were both saved and belong together.
        EXPECT_EQ(store.loadOrCreate().identity, second.identity);
    }
}

TEST(IdentityStore, UnreadableFilesAreReportedAndLeftAlone) {
    // A truncated certificate with its key intact.
    {
        TempDir dir;
        IdentityStore store(IdentityStore::Namespace::app, dir.path());
        const auto first = store.loadOrCreate();
        const Bytes truncated(first.identity.certificateDER().begin(),
                              first.identity.certificateDER().begin() + 12);
        files::writeAtomically(dir / "identity.cer", truncated, files::Permissions::systemDefault);
        // The key is still good, but a broken certificate must not be silently replaced: the load
        // throws, and both files keep their bytes so they can be examined or restored.
        EXPECT_THROW(store.loadOrCreate(), crypto::CertificateParseError);
        EXPECT_EQ(contents(dir / "identity.cer"), truncated);
        EXPECT_EQ(contents(dir / "identity.key"), first.identity.privateKey().rawRepresentation());
    }
    // A certificate or key path that exists but cannot be read as a file is a
    // fault to report, not a reason for a new identity.
    for (const char* name : {"identity.cer", "identity.key"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        IdentityStore store(IdentityStore::Namespace::app, dir.path());
        const auto first = store.loadOrCreate();
        const auto path = dir / name;
        const Bytes saved = contents(path);
        // The real file is moved aside and a directory takes its name. Reading a directory as a
        // file fails even for root, which removing permission bits would not achieve.
        std::filesystem::rename(path, dir / "saved");
        std::filesystem::create_directory(path);
        EXPECT_THROW(store.loadOrCreate(), FileError);
        EXPECT_TRUE(std::filesystem::is_directory(path));
        std::filesystem::remove(path);
        std::filesystem::rename(dir / "saved", path);
        // With the file back in place the old identity loads again, so the failed load did not
        // rewrite the other file either.
        EXPECT_EQ(store.loadOrCreate().identity, first.identity);
    }
}

TEST(IdentityStore, KeychainHoldsTheKeyWhenOneIsGiven) {
    TempDir dir;
    auto keychain = std::make_shared<FakeKeychain>();
    IdentityStore store(IdentityStore::Namespace::app, dir.path(), keychain);
    EXPECT_TRUE(store.allowKeychain());
    EXPECT_EQ(store.keychainQuery(),
              (KeychainQuery{"dev.quorveline.identity", "device-private-key"}));

    const auto first = store.loadOrCreate();
    EXPECT_EQ(first.storageMode, IdentityStore::StorageMode::keychain);
    // In keychain mode the key must not also be left on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "identity.key"));
    EXPECT_EQ(keychain->copyData(store.keychainQuery()),
              first.identity.privateKey().rawRepresentation());

    const auto again = store.loadOrCreate();
    EXPECT_FALSE(again.isNew);
    EXPECT_EQ(again.storageMode, IdentityStore::StorageMode::keychain);
    EXPECT_EQ(again.identity, first.identity);

    // A keychain that cannot be read right now must not cost the identity.
    keychain->failReads = true;
    EXPECT_ANY_THROW(store.loadOrCreate());
    keychain->failReads = false;
    EXPECT_EQ(store.loadOrCreate().identity, first.identity);

    // erase() takes the item too.
    store.erase();
    EXPECT_EQ(keychain->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "identity.cer"));

    // The development namespace has its own item and never sees the app's.
    IdentityStore dev(IdentityStore::Namespace::development, dir / "dev", keychain);
    EXPECT_EQ(dev.keychainQuery().service, "dev.quorveline.identity.dev");
    dev.loadOrCreate();
    // The app's item was erased above, so finding none shows that the development store did not
    // write under the app's query.
    EXPECT_FALSE(keychain->copyData(store.keychainQuery()).has_value());
    EXPECT_TRUE(keychain->copyData(dev.keychainQuery()).has_value());
}

TEST(IdentityStore, ARefusingKeychainLeavesTheKeyInTheFile) {
    TempDir dir;
    auto keychain = std::make_shared<FakeKeychain>();
    // Adding an item now returns this status. The store must log the number and fall back to the
    // key file instead of failing.
    keychain->addStatus = -25308;
    IdentityStore store(IdentityStore::Namespace::app, dir.path(), keychain);
    LogCapture logs;
    const auto first = store.loadOrCreate();
    EXPECT_EQ(first.storageMode, IdentityStore::StorageMode::file);
    EXPECT_TRUE(logs.contains("SecItemAdd falhou com status -25308"));
    EXPECT_EQ(permissionsOf(dir / "identity.key"), 0600u);

    // Later the keychain works but holds no item: the file key is used as it is.
    keychain->addStatus = Keychain::success;
    const auto again = store.loadOrCreate();
    EXPECT_EQ(again.storageMode, IdentityStore::StorageMode::file);
    EXPECT_EQ(again.identity, first.identity);
    // The key is not moved into the keychain on a later load, even though adding would now
    // succeed.
    EXPECT_EQ(keychain->size(), 0u);
}

TEST(IdentityStore, StateDirectoryFollowsXdgDataHome) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(IdentityStore::stateDirectory(IdentityStore::Namespace::app),
                  std::filesystem::path("/srv/data/Quorveline"));
        EXPECT_EQ(IdentityStore::stateDirectory(IdentityStore::Namespace::development),
                  std::filesystem::path("/srv/data/Quorveline-dev"));
    }
    // HOME stays set for the loop, while the XDG_DATA_HOME override above has already ended with
    // its block.
    ScopedEnv home("HOME", "/home/ana");
    // Unset, empty and relative values all fall back to .local/share under HOME, as the XDG rules
    // accept only absolute paths. The cast gives the three elements one type; a bare nullptr would
    // stop the list's type from being deduced.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/path"}) {
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(IdentityStore::stateDirectory(IdentityStore::Namespace::app),
                  std::filesystem::path("/home/ana/.local/share/Quorveline"));
    }
}
