// The programs the application starts to open things (addresses and files
// through Qt, received files, a shared link, the display settings) run with
// the soft open-files limit the application was started with, not the one it
// raised for its listeners. Stand-ins on PATH write down what they see.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QDesktopServices>
#include <QUrl>
#include <fstream>
#include <sstream>

#include "NearbyShare/receiver/shared_link.h"
#include "QuorvelineApp/links/abertura_no_sistema.h"
#include "QuorvelineApp/shell/ajustes_de_monitores.h"
#include "QuorvelineApp/views/abertura_de_arquivo.h"
#include "QuorvelineCore/common/descriptor_limit.h"
#include "fakes/fake_services.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

// Gives an empty list while the file does not exist yet, so the polling below may call it before
// any program has run.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(AberturaNoSistema, ProgramsStartedToOpenThingsGetTheLimitsTheAppWasGiven) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 128)
        GTEST_SKIP() << "a hard limit of " << before.rlim_max << " leaves nothing to raise";
    rlimit given = before;
    // At most half the hard limit, which leaves room to raise: a hard limit of 4096 gives 1000,
    // one of 512 gives 256.
    given.rlim_cur = std::min<rlim_t>(1000, before.rlim_max / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);
    // Must come after setrlimit, so that the lowered value is the one the application counts as
    // its own starting limit.
    raiseDescriptorLimit();

    quorveline::testing::TempDir dir;
    const auto record = dir.path() / "iniciados";
    std::filesystem::create_directory(dir.path() / "bin");
    for (const char* name : {"xdg-open", "arandr"}) {
        const auto standIn = dir.path() / "bin" / name;
        // Each run appends one line such as "1000 arandr ", so all the programs share one record.
        // The temporary stream is closed at the end of the statement, before anything can run the
        // script.
        std::ofstream(standIn) << "#!/bin/sh\necho \"$(ulimit -Sn) " << name << " $1\" >> '"
                               << record.string() << "'\n";
        std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    }
    const QByteArray path = qgetenv("PATH");
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("PATH", QByteArray::fromStdString((dir.path() / "bin").string() + ":") + path);
    qputenv("XDG_CURRENT_DESKTOP", "nenhum");
    std::ofstream(dir.path() / "nota.txt") << "texto\n";

    AberturaNoSistema::instalar();
    QDesktopServices::openUrl(QUrl("https://example.invalid/ajuda"));
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
    AberturaDeArquivo{}(dir.path() / "nota.txt");
    nearby::openLinkWithDefaultHandler("https://example.invalid/link");
    AjustesDeMonitores::abrir(nullptr);
    // One line is expected from each of the five calls above. The programs run on their own, hence
    // the polling; the result is asserted only after the environment and the limit are restored.
    const bool all = testing::waitUntil([&] { return linesOf(record).size() >= 5; });
    AberturaNoSistema::desinstalar();
    qputenv("PATH", path);
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    ::setrlimit(RLIMIT_NOFILE, &before);

    const auto lines = linesOf(record);
    ASSERT_TRUE(all) << lines.size() << " of 5 programs started within 30 s";
    // The trailing space keeps a limit of 10000 from passing as 1000.
    const std::string limit = std::to_string(given.rlim_cur) + " ";
    for (const auto& line : lines)
        EXPECT_TRUE(line.starts_with(limit)) << line;
}

}  // namespace
}  // namespace quorveline::app
