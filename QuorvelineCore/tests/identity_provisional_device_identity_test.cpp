/*
 * Checks how the provisional identity is stored: a first load creates the folder and a key file
 * only its owner can read and write, later loads return the same device id, and a key that cannot
 * be used is replaced for good.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/identity/provisional_device_identity.h"
#include "support/temp_dir.h"

using namespace quorveline;
using quorveline::testing::TempDir;

TEST(ProvisionalDeviceIdentity, KeepsItsKeyAndReplacesOnlyAnInvalidOne) {
    TempDir dir;
    const auto folder = dir / "Quorveline";
    const auto first = ProvisionalDeviceIdentity::loadOrCreate(folder);
    EXPECT_EQ(first.fingerprint(), crypto::sha256(first.privateKey().publicKeyDer()));
    EXPECT_EQ(first.deviceId(), DeviceIdentifier::deviceId(first.fingerprint()));
    const auto keyPath = folder / "identity-provisional.key";
    struct stat st {};
    // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0600.
    ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_EQ(ProvisionalDeviceIdentity::loadOrCreate(folder).deviceId(), first.deviceId());

    files::writeAtomically(keyPath, Bytes(32, 0), files::Permissions::ownerOnly);
    const auto replaced = ProvisionalDeviceIdentity::loadOrCreate(folder);
    EXPECT_NE(replaced.deviceId(), first.deviceId());
    // Loading once more proves that the replacement was written to disk and not only held in
    // memory.
    EXPECT_EQ(ProvisionalDeviceIdentity::loadOrCreate(folder).deviceId(), replaced.deviceId());

    // A key path that exists but is not a readable file is reported.
    std::filesystem::remove(keyPath);
    std::filesystem::create_directory(keyPath);
    EXPECT_THROW(ProvisionalDeviceIdentity::loadOrCreate(folder), FileError);
}
