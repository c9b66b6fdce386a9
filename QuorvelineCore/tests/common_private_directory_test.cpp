/*
 * Checks on a real file system that private folders end up with mode 0700 and that unsuitable
 * paths are refused with an exception. The runtime folder keeps to the same mode: an absolute base
 * gets a quorveline subfolder, otherwise one fallback folder serves the whole process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "QuorvelineCore/common/private_directory.h"
#include "fakes/scratch_dir.h"

namespace quorveline {
namespace {

mode_t modo(const std::filesystem::path& p) {
    // lstat does not follow a link, and the mask drops the file type while keeping the permission,
    // set-id and sticky bits.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(PrivateDirectory, MakesMissingFoldersForThisUserAlone) {
    testing::ScratchDir scratch;
    const auto dir = scratch / "a/b/c";
    ensurePrivateDirectory(dir);
    EXPECT_EQ(modo(scratch / "a"), 0700u);
    EXPECT_EQ(modo(dir), 0700u);

    // An existing folder of ours that others may read is narrowed.
    const auto aberta = scratch / "aberta";
    // mkdir's mode is cut by the umask; the chmod after it makes sure the folder really starts at
    // 0755.
    ASSERT_EQ(::mkdir(aberta.c_str(), 0755), 0);
    ::chmod(aberta.c_str(), 0755);
    ensurePrivateDirectory(aberta);
    EXPECT_EQ(modo(aberta), 0700u);
}

TEST(PrivateDirectory, RefusesLinksFilesAndForeignFolders) {
    testing::ScratchDir scratch;
    const auto alvo = scratch / "alvo";
    std::filesystem::create_directory(alvo);
    std::filesystem::create_directory_symlink(alvo, scratch / "link");
    EXPECT_THROW(ensurePrivateDirectory(scratch / "link"), PrivateDirectoryError);

    { std::ofstream(scratch / "arquivo") << "x"; }
    EXPECT_THROW(ensurePrivateDirectory(scratch / "arquivo"), PrivateDirectoryError);

    // Giving a folder to another user takes root, so other users skip this case.
    if (::geteuid() == 0) {
        const auto alheia = scratch / "alheia";
        std::filesystem::create_directory(alheia);
        ASSERT_EQ(::chown(alheia.c_str(), 65534, 65534), 0);
        EXPECT_THROW(ensurePrivateDirectory(alheia), PrivateDirectoryError);
    }
}

TEST(PrivateDirectory, RuntimeFolderOrOnePrivateFallbackPerProcess) {
    testing::ScratchDir scratch;
    const auto dir = privateRuntimeDirectory(scratch.path().c_str());
    EXPECT_EQ(dir, scratch / "quorveline");
    EXPECT_EQ(modo(dir), 0700u);

    const auto reserva = privateRuntimeDirectory(nullptr);
    EXPECT_EQ(privateRuntimeDirectory("relative/dir"), reserva);  // not absolute: ignored
    EXPECT_EQ(privateRuntimeDirectory(nullptr), reserva);
    EXPECT_EQ(modo(reserva), 0700u);
    EXPECT_NE(reserva.filename().string().find("quorveline-"), std::string::npos);
    std::filesystem::remove_all(reserva);
}

}  // namespace
}  // namespace quorveline
