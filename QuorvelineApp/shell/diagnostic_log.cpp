/*
 * Keeps the diagnostic log file: begin() starts it afresh with a header, and write() appends one
 * stamped line per call. The file's place, the clock and the line budget come from a Setup that is
 * made on first use or given through configure(). One mutex guards setup, budget and file writes
 * together, so lines from several threads do not mix. An empty file path turns logging off without
 * an error, and failures to write are not reported to callers.
 */
#include "QuorvelineApp/shell/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <QDateTime>
#include <QDir>
#include <QSysInfo>

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineApp/shell/app_paths.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

// A static inside a function is built on first use, so code that logs during static initialisation
// still finds a ready mutex.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Fixed at first use, like the file's place; configure() replaces it.
std::optional<DiagnosticLog::Setup>& currentSetup() {
    static std::optional<DiagnosticLog::Setup> setup;
    return setup;
}

// What the file's lines may take together, under logMutex: any peer can make
// some of them as fast as it sends.
std::optional<LogBudget>& budgetSlot() {
    static std::optional<LogBudget> budget;
    return budget;
}

// The caller must hold logMutex, and must not keep the reference after releasing it, since
// configure() replaces the object behind it.
const DiagnosticLog::Setup& setupLocked() {
    auto& setup = currentSetup();
    if (!setup)
        setup = DiagnosticLog::Setup::forThisProcess();
    return *setup;
}

// One write() may take only part of the data: if 60 of 100 bytes go out, the loop continues with
// the other 40. An interrupted call is retried; other errors end the attempt with false.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes a whole new file beside the old one and renames it over it, so a reader
// never sees half a header.
void replaceAtomically(const std::filesystem::path& file, std::string_view contents) {
    // The temporary file is made in the same folder because rename() replaces atomically only
    // within one file system. mkostemp fills in the X's with a unique name and creates the file
    // for its owner alone.
    std::string pattern = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, contents);
    // The tests run from left to right: the descriptor is closed in every case, and the rename
    // happens only if closing and writing both succeeded. Otherwise the temporary file is removed
    // and the old log stays as it was.
    if (::close(fd) != 0 || !written || ::rename(pattern.c_str(), file.c_str()) != 0)
        ::unlink(pattern.c_str());
}

std::filesystem::path defaultFile() {
    QString folder;
    // Test programs get a folder with their process id, so parallel runs do not share a log and
    // the user's own file is left alone.
    if (DiagnosticLog::runningUnderTests()) {
        folder =
            QDir(QDir::tempPath()).filePath(QStringLiteral("quorveline-testes-%1").arg(::getpid()));
        if (!AppPaths::ensurePrivateDirectory(folder))
            folder.clear();
    } else {
        folder = AppPaths::stateDirectory();
    }
    // Without a state folder: the user's private runtime folder, never a name
    // anyone could have placed in the shared temporary directory first.
    if (folder.isEmpty())
        folder = AppPaths::runtimeDirectory();
    if (folder.isEmpty())
        return {};
    return std::filesystem::path(
        QDir(folder).filePath(QStringLiteral("Quorveline.log")).toStdString());
}

std::string systemLine() {
    return "Linux " + QSysInfo::kernelVersion().toStdString() + " (" +
           QSysInfo::prettyProductName().toStdString() + ")";
}

}  // namespace

DiagnosticLog::Setup DiagnosticLog::Setup::forThisProcess() {
    Setup setup;
    setup.file = defaultFile();
    setup.clock = SystemClock::shared();
    // A null and an empty version both leave the field unset, which the header prints as "?".
    if (kMarketingVersion && *kMarketingVersion)
        setup.version = kMarketingVersion;
    setup.identifier = kApplicationId;
    setup.system = systemLine();
    setup.locale = QLocale::system();
    return setup;
}

bool DiagnosticLog::runningUnderTests() {
    static const bool underTests = [] {
        const std::string_view name = program_invocation_short_name;
        // The name must be longer than the suffix: "core_tests" counts, a bare "_tests" does not.
        return name.size() > 6 && name.substr(name.size() - 6) == "_tests";
    }();
    return underTests;
}

std::string DiagnosticLog::header(const Setup& setup) {
    const QDateTime started =
        QDateTime::fromMSecsSinceEpoch(epochMillis(setup.clock->now()), Qt::LocalTime);
    const QString when = setup.locale.toString(started.date(), QLocale::ShortFormat) +
                         QLatin1Char(' ') +
                         setup.locale.toString(started.time(), QLocale::LongFormat);
    std::string text;
    text += "Quorveline " + setup.version.value_or("?") + "\n";
    text += "iniciado em " + when.toStdString() + "\n";
    text += setup.system + "\n";
    text += "bundle " + setup.identifier.value_or("?") + "\n";
    return text;
}

std::string DiagnosticLog::line(Clock::WallTime when, std::string_view text) {
    const std::int64_t ms = epochMillis(when);
    // Floor division, so instants before 1970 still get a valid time of day.
    std::int64_t seconds = ms / 1000;
    // C++ division rounds towards zero, so -1 ms first gives 0 seconds and -1 millisecond; the
    // correction turns that into second -1 and 999 milliseconds.
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    std::string out(stamp);
    out += "  ";
    out += text;
    out += '\n';
    return out;
}

void DiagnosticLog::begin() {
    std::lock_guard lock(logMutex());
    const Setup& setup = setupLocked();
    if (setup.file.empty())
        return;
    // Replaces the previous run's log entirely, so begin() has to come before the lines worth
    // keeping.
    replaceAtomically(setup.file, header(setup));
}

void DiagnosticLog::write(std::string_view text) {
    std::lock_guard lock(logMutex());
    const Setup& setup = setupLocked();
    if (setup.file.empty())
        return;
    // No control character from a peer splits or forges a line.
    const std::string escaped = escapePeerText(text, Log::maxLineBytes);
    // One instant stamps both the line and a possible budget summary, so the two carry the same
    // time.
    const auto when = setup.clock->now();
    const std::string written = line(when, escaped);
    auto& budget = budgetSlot();
    // The budget is created at the first write and then lasts across calls, until configure()
    // discards it.
    if (!budget)
        budget.emplace(setup.budget);
    // The charge is the finished line's size, stamp and newline included. Time for the budget
    // comes from the clock's uptime, not from the wall time used in the stamps.
    const auto verdict =
        budget->take(LogBudget::kindOf(escaped), written.size(), setup.clock->uptime());
    std::string bytes;
    // The summary goes ahead of the current line and is written even when the verdict holds that
    // line back.
    if (verdict.summary)
        bytes = line(when, *verdict.summary);
    if (verdict.write)
        bytes += written;
    if (bytes.empty())
        return;
    // There is no O_CREAT, so a file that does not exist makes open() fail, and the replacement
    // below creates it with just these bytes. O_NOFOLLOW also fails on a symbolic link, and the
    // rename then replaces the link itself and not its target.
    const int fd = ::open(setup.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        writeAll(fd, bytes);
        ::close(fd);
        return;
    }
    replaceAtomically(setup.file, bytes);
}

std::filesystem::path DiagnosticLog::fileName() {
    std::lock_guard lock(logMutex());
    return setupLocked().file;
}

void DiagnosticLog::configure(Setup setup) {
    std::lock_guard lock(logMutex());
    currentSetup() = std::move(setup);
    // The old budget was built from the old setup; clearing it makes the next write build one from
    // the new limits.
    budgetSlot().reset();
}

}  // namespace quorveline::app
