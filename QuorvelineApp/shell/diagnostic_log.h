#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QLocale>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/log_budget.h"

namespace quorveline::app {

// The plain-text diagnostic file a user can open or attach when something went
// wrong: a four-line header written at every start of the app model, then one
// line per event, "HH:mm:ss.SSS" local time, two blanks and the text with its
// control characters escaped. Its lines share one LogBudget, as the journal's
// do: past it they are folded, and a line says how many.
// Both operations may be called from any thread; they share one lock, so lines
// never interleave. No handle stays open between calls: the user may delete or
// empty the file at any time and the next line recreates it. Nothing is ever
// reported to the caller; a file that cannot be written loses the line.
class DiagnosticLog {
  public:
    // What the file and its header are made of. The defaults describe this
    // process: "Quorveline.log" in the state folder (in the private runtime folder
    // when there is no state folder; in a folder of the process's own in the
    // temporary directory under a test runner), the system clock, the build's
    // version, the application id and the running system.
    struct Setup {
        std::filesystem::path file;  // empty: no safe place, lines are dropped
        std::shared_ptr<const Clock> clock;
        std::optional<std::string> version;     // "?" in the header when absent
        std::optional<std::string> identifier;  // "?" in the header when absent
        std::string system;                     // the third header line, whole
        QLocale locale;                         // for the start date of the header
        LogBudget::Limits budget;               // what its lines may take together

        static Setup forThisProcess();
    };

    // Starts the file afresh with the header, replacing it atomically.
    static void begin();
    // Appends one line for `text`; creates the file holding just that line when
    // it is missing.
    static void write(std::string_view text);

    static std::filesystem::path fileName();

    // Replaces the process's setup (tests); the next call uses it, with the
    // budget afresh.
    static void configure(Setup setup);

    // True when this process is one of the project's test runners.
    static bool runningUnderTests();

    // The header's four lines, each ended by a line feed.
    static std::string header(const Setup& setup);
    // One event line for `text` at `when`, in local time, ended by a line feed.
    static std::string line(Clock::WallTime when, std::string_view text);

  private:
    DiagnosticLog() = delete;
};

}  // namespace quorveline::app
