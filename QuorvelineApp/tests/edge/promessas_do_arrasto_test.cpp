/*
 * Checks the folders that receive promised files during a drag, their later removal, and the count
 * that decides when a drop may go on. novaPasta makes a fresh private folder under the base,
 * limparAntigas removes old entries from that base, and a Coleta gathers the paths that arrive.
 * The tests work on real files in a temporary directory, because permissions, links and
 * modification times are what is being checked.
 */
#include "QuorvelineApp/edge/promessas_do_arrasto.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineCore/common/private_directory.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What `touch -h -d` does: the entry's own times set back, links not followed.
void envelhecer(const fs::path& p, std::chrono::hours idade) {
    const auto quando = std::chrono::system_clock::now() - idade;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(quando.time_since_epoch());
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    const timespec t[2] = {{static_cast<time_t>(s.count()), 0},
                           {static_cast<time_t>(s.count()), 0}};
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
    // on with an entry that is still new.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(PromessasDoArrasto, FoldersLiveInThePrivateCache) {
    EXPECT_EQ(PromessasDoArrasto::pastaBase("/c", "/h"), fs::path("/c/Quorveline/arrasto"));
    // A relative cache path is ignored just like a missing one, and the home folder's .cache is
    // used instead.
    EXPECT_EQ(PromessasDoArrasto::pastaBase("rel", "/h"), fs::path("/h/.cache/Quorveline/arrasto"));
    EXPECT_EQ(PromessasDoArrasto::pastaBase(nullptr, "/h"),
              fs::path("/h/.cache/Quorveline/arrasto"));

    testing::TempDir dir;
    const fs::path base = dir.path() / "cache" / "Quorveline" / "arrasto";
    const fs::path pasta = PromessasDoArrasto::novaPasta(base);
    EXPECT_EQ(pasta.parent_path(), base);
    EXPECT_EQ(pasta.filename().string().size(), 36u);
    // Both levels must be open to the owner alone, the base as well as the new folder.
    for (const fs::path& p : {base, pasta})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
    EXPECT_NE(PromessasDoArrasto::novaPasta(base), pasta);

    // A base planted as a link elsewhere is refused rather than written through.
    fs::create_directories(dir.path() / "alheia");
    fs::create_directories(dir.path() / "outro");
    fs::create_directory_symlink(dir.path() / "alheia", dir.path() / "outro" / "arrasto");
    EXPECT_THROW(PromessasDoArrasto::novaPasta(dir.path() / "outro" / "arrasto"),
                 PrivateDirectoryError);
}

TEST(PromessasDoArrasto, PurgesWhatIsOverADayOldWithoutFollowingLinks) {
    testing::TempDir dir;
    const fs::path base = dir.path() / "arrasto";
    const fs::path velha = PromessasDoArrasto::novaPasta(base);
    const fs::path nova = PromessasDoArrasto::novaPasta(base);
    const fs::path recebendo = PromessasDoArrasto::novaPasta(base);
    fs::create_directories(dir.path() / "fora");
    std::ofstream(dir.path() / "fora" / "alvo.txt") << "guardado";
    std::ofstream(velha / "a.txt") << "a";
    fs::create_symlink(dir.path() / "fora" / "alvo.txt", velha / "link");
    fs::create_directory_symlink(dir.path() / "fora", base / "link-velho");
    // Ageing has to come after the files and links are created, since adding an entry to a folder
    // renews its modification time. Moving these calls up would make velha look new, and it would
    // be kept.
    envelhecer(velha, 25h);
    envelhecer(nova, 23h);
    envelhecer(recebendo, 30h);
    envelhecer(base / "link-velho", 25h);

    // Two entries go: velha and the old link. recebendo is the oldest at 30 hours but is named in
    // the set of folders to keep, and nova is an hour short of the limit.
    EXPECT_EQ(PromessasDoArrasto::limparAntigas(base, std::chrono::system_clock::now(),
                                                {recebendo.filename().string()}),
              2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(velha)));
    // symlink_status looks at the link itself. Following it would find the folder fora, which
    // still exists, and the check would fail though the link is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "link-velho")));
    EXPECT_TRUE(fs::exists(nova));
    EXPECT_TRUE(fs::exists(recebendo));
    EXPECT_TRUE(fs::exists(dir.path() / "fora" / "alvo.txt"));
    // A base that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(PromessasDoArrasto::limparAntigas(dir.path() / "nada",
                                                std::chrono::system_clock::now(), {}),
              0);
}

TEST(PromessasDoArrasto, ADropCompletesWhenEveryPromiseAnsweredOrAfterAMinute) {
    testing::TempDir dir;
    for (const char* nome : {"b.txt", "A.txt", "c.txt"})
        std::ofstream(dir.path() / nome) << nome;
    fs::create_directories(dir.path() / "pasta");

    // Four answers are expected from 10 s on. At 69 s only 59 s have passed and three have come,
    // so it is not complete; the fourth answer completes it at once.
    PromessasDoArrasto::Coleta coleta(4, 10s);
    coleta.respondeu(dir.path() / "b.txt");
    coleta.respondeu(dir.path() / "pasta");  // a folder is never handed back
    coleta.respondeu(dir.path() / "A.txt");
    EXPECT_FALSE(coleta.completa(69s));
    coleta.respondeu(dir.path() / "c.txt");
    EXPECT_TRUE(coleta.completa(11s));
    // The list is sorted, not in order of arrival, and the folder is left out although it counted
    // as an answer.
    EXPECT_EQ(coleta.arquivos(), (std::vector<fs::path>{dir.path() / "A.txt", dir.path() / "b.txt",
                                                        dir.path() / "c.txt"}));

    // One source never answers: the drop goes on with what arrived.
    PromessasDoArrasto::Coleta presa(2, 0s);
    // An empty path counts as an answer without a file, so this drop need not wait out the minute.
    presa.respondeu({});
    presa.respondeu(dir.path() / "A.txt");
    PromessasDoArrasto::Coleta lenta(3, 0s);
    lenta.respondeu(dir.path() / "b.txt");
    EXPECT_TRUE(presa.completa(1s));
    EXPECT_FALSE(lenta.completa(59s));
    EXPECT_TRUE(lenta.completa(60s));
    EXPECT_EQ(lenta.arquivos(), (std::vector<fs::path>{dir.path() / "b.txt"}));
}

}  // namespace
}  // namespace quorveline
