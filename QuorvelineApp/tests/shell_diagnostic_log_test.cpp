/*
 * Checks the text DiagnosticLog puts in its file and how that file behaves when it is deleted,
 * emptied or written from several threads. The log is driven through static calls, so its
 * configuration is shared by the whole process: SetUp points it at a temporary folder and a manual
 * clock, and TearDown installs the process's own setup again. Inside a test, begin starts the file
 * with a header, write adds a line after it, and the file is then read back and compared as a
 * whole. The last test uses no fixture, because it looks at the path of the default setup.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include "QuorvelineApp/shell/diagnostic_log.h"

namespace quorveline::app {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The local time of day of `t` as an independent formatter writes it.
std::string timeOfDay(Clock::WallTime t) {
    return QDateTime::fromMSecsSinceEpoch(epochMillis(t), Qt::LocalTime)
        .toString(QStringLiteral("HH:mm:ss.zzz"))
        .toStdString();
}

class DiagnosticLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = std::filesystem::path(dir_.path().toStdString()) / "Quorveline.log";
        // In local time the seconds and milliseconds of this instant are 23.456.
        clock_ = std::make_shared<ManualClock>(fromEpochMillis(1'700'000'123'456));
        DiagnosticLog::configure(setup());
    }
    // This runs before dir_ is destroyed, so the log no longer points into the folder when the
    // folder is removed.
    void TearDown() override { DiagnosticLog::configure(DiagnosticLog::Setup::forThisProcess()); }

    // Reads file_ and clock_, so it must be called after SetUp has filled them. Each call gives a
    // fresh value that a test can change without touching the configured one.
    DiagnosticLog::Setup setup() {
        DiagnosticLog::Setup s;
        s.file = file_;
        s.clock = clock_;
        s.version = "2.4.1";
        s.identifier = "dev.quorveline.mac";
        s.system = "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))";
        s.locale = QLocale::c();
        return s;
    }

    QTemporaryDir dir_;
    std::filesystem::path file_;
    // Shared with the configured log: advancing it here moves the time of the next line.
    std::shared_ptr<ManualClock> clock_;
};

TEST_F(DiagnosticLogTest, HeaderHasFourLinesWithQuestionMarksForWhatIsMissing) {
    // The start time comes from the manual clock and is laid out in the C locale that setup()
    // sets, so the machine's own locale has no say in it.
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::LocalTime);
    const std::string when =
        (QLocale::c().toString(started.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         QLocale::c().toString(started.time(), QLocale::LongFormat))
            .toStdString();

    DiagnosticLog::begin();
    EXPECT_EQ(readFile(file_),
              "Quorveline 2.4.1\n"
              "iniciado em " +
                  when +
                  "\n"
                  "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))\n"
                  "bundle dev.quorveline.mac\n");

    // header takes the setup as an argument, so this one needs no configure call and leaves the
    // file alone.
    DiagnosticLog::Setup bare = setup();
    bare.version.reset();
    bare.identifier.reset();
    const std::string header = DiagnosticLog::header(bare);
    EXPECT_EQ(header.substr(0, header.find('\n')), "Quorveline ?");
    EXPECT_TRUE(header.ends_with("\nbundle ?\n"));
}

TEST_F(DiagnosticLogTest, LinesCarryTheLocalTimeOfDayAndTheTextWithItsControlsEscaped) {
    DiagnosticLog::begin();
    const std::string header = readFile(file_);
    const Clock::WallTime first = clock_->now();
    DiagnosticLog::write("identidade abc, chave em file");
    // Moves the stamp from 23.456 to 24.463, so a time kept from the first line would be noticed.
    clock_->advance(std::chrono::milliseconds(1'007));
    const Clock::WallTime second = clock_->now();
    DiagnosticLog::write("primeira\nsegunda\tcom tab");

    EXPECT_EQ(readFile(file_), header + timeOfDay(first) + "  identidade abc, chave em file\n" +
                                   timeOfDay(second) + "  primeira\\nsegunda\\tcom tab\n");

    // A new start replaces everything with a fresh header.
    DiagnosticLog::begin();
    EXPECT_EQ(readFile(file_), DiagnosticLog::header(setup()));
}

TEST_F(DiagnosticLogTest, ALineAfterTheFileWasDeletedStartsANewFileWithoutHeader) {
    DiagnosticLog::begin();
    std::filesystem::remove(file_);
    DiagnosticLog::write("reconexão forçada");
    EXPECT_EQ(readFile(file_), timeOfDay(clock_->now()) + "  reconexão forçada\n");

    // Nothing stays open: emptying the file by hand loses nothing that follows.
    std::ofstream(file_, std::ios::trunc).close();
    DiagnosticLog::write("depois");
    EXPECT_EQ(readFile(file_), timeOfDay(clock_->now()) + "  depois\n");

    // The file was created by write after the removal, and truncating kept its mode. The mask
    // drops the file type bits and leaves the permissions: read and write for the owner alone.
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticLogTest, WritersOnManyThreadsNeverShareALine) {
    // Room for all of them at once.
    DiagnosticLog::Setup roomy = setup();
    // The 1,600 lines have at most 135 bytes each, 216,000 in all, far below this burst of 1 GiB,
    // so the budget cannot explain a missing line.
    roomy.budget.burstBytes = std::size_t{1} << 30;
    DiagnosticLog::configure(roomy);
    DiagnosticLog::begin();
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                DiagnosticLog::write("escritor " + std::to_string(t) + " linha " +
                                     std::to_string(i) + std::string(100, 'x'));
        });
    }
    for (auto& w : writers)
        w.join();

    std::istringstream lines(readFile(file_));
    std::string line;
    // Skips the four header lines, which do not have the shape checked below.
    for (int i = 0; i < 4; ++i)
        std::getline(lines, line);
    const std::regex shape(R"(\d\d:\d\d:\d\d\.\d\d\d  escritor \d linha \d+x{100})");
    int count = 0;
    std::vector<int> next(kThreads, 0);
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
        // The writer's digit is at index 23: 12 characters of time, 2 spaces and the 9 of
        // "escritor ". One digit is enough while kThreads is at most 10.
        const int writer = line[23] - '0';
        // Threads may interleave in any order, but each one's own lines must stay in sequence, so
        // every writer has its own counter.
        EXPECT_EQ(line.substr(24, 7 + std::to_string(next[writer]).size()),
                  " linha " + std::to_string(next[writer]));
        ++next[writer];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(DiagnosticLogPlace, ATestRunnerWritesInAFolderOfItsOwnProcess) {
    ASSERT_TRUE(DiagnosticLog::runningUnderTests());
    const std::filesystem::path file = DiagnosticLog::Setup::forThisProcess().file;
    EXPECT_EQ(file.filename(), "Quorveline.log");
    EXPECT_EQ(file.parent_path(), std::filesystem::path(QDir::tempPath().toStdString()) /
                                      ("quorveline-testes-" + std::to_string(::getpid())));
    // remove_all also accepts a folder that does not exist, so nothing needs to have been written
    // there.
    std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace quorveline::app
