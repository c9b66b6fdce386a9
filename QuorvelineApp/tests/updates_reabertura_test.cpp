/*
 * Covers relaunching the program: the arguments given to the shell helper, the refusal of paths
 * that cannot be run, and a complete relaunch with real processes. The last test runs a probe
 * program that leaves its findings in a folder passed through the environment, then reads the
 * result files and the log back from it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineApp/updates/reabertura.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Reabertura, TheHelpersArgumentsKeepThePathOutOfTheScript) {
    // The path travels as a separate argument and the script expands it only as a quoted "$0", so
    // its space splits nothing and its $(x) is never run. Signal 0 delivers nothing and only tests
    // for the process: the loop ends once pid 4242 is gone, and exec then replaces the shell with
    // the program.
    EXPECT_EQ(Reabertura::argumentos(4242, "/opt/Quorveline $(x)/bin/quorveline"),
              (std::vector<std::string>{
                  "-c", "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\"",
                  "/opt/Quorveline $(x)/bin/quorveline"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(Reabertura::executavelDoProcesso()));
}

TEST(Reabertura, RefusesWhatIsNotARegularExecutableFile) {
    quorveline::testing::TempDir dir;
    DiagnosticLog::Setup setup = DiagnosticLog::Setup::forThisProcess();
    setup.file = dir / "Quorveline.log";
    DiagnosticLog::configure(setup);

    const auto plain = dir / "quorveline";
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0600);
    // Three kinds of refusal: a file with mode 0600, so no execute bit, a folder, and a name that
    // does not exist. Each must leave no request pending and must not quit, or the user would lose
    // the running program with nothing to replace it.
    for (const auto& path : {plain, dir.path(), dir / "ausente"}) {
        int quits = 0;
        Reabertura reabertura(path, [&quits] { ++quits; });
        EXPECT_FALSE(reabertura.reabrir("idioma ingles"));
        EXPECT_FALSE(reabertura.pedida());
        EXPECT_EQ(quits, 0);
        EXPECT_NE(readAll(setup.file)
                      .find("reabrir (idioma ingles) recusado: " + path.string() +
                            " não é um arquivo executável"),
                  std::string::npos);
    }
    // The log setup outlives the test, so without this later tests would go on logging into this
    // folder.
    DiagnosticLog::configure(DiagnosticLog::Setup::forThisProcess());
}

TEST(Reabertura, TheCopyStartsOnceTheOldProcessIsGoneAndGetsItsLockAndPort) {
    quorveline::testing::TempDir dir;
    ::setenv("QUORVELINE_PROBE_DIR", dir.path().c_str(), 1);
    // The probe inherits the environment as it starts, so the variable has to be set before this
    // and can be removed once the probe has ended.
    quorveline::testing::ChildProcess first({QUORVELINE_REABERTURA_PROBE}, true);
    const pid_t firstPid = first.pid();
    const auto result = first.wait();
    ::unsetenv("QUORVELINE_PROBE_DIR");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Relaunch started, the second request started nothing, and the program quit.
    EXPECT_EQ(readAll(dir / "first.result"), "1 1 1\n");

    // The copy is not a child of this test and cannot be waited for, so its result file is polled
    // every 20 ms for at most 15 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!std::filesystem::exists(dir / "copy.result") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(dir / "copy.result"));
    // The old process was gone, and neither the lock nor the port came along.
    EXPECT_EQ(readAll(dir / "copy.result"), "1 1 1\n");

    const std::string log = readAll(dir / "Quorveline.log");
    const std::string line = "reabrindo (teste): o ajudante ";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // Searching again from one character past the first hit proves the line was logged once, so
    // the repeated request started no second helper.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    EXPECT_NE(log.find(" espera o pid " + std::to_string(firstPid) + " sair e abre " +
                       std::string(QUORVELINE_REABERTURA_PROBE)),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace quorveline::app
