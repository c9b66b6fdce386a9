#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/clock.h"

namespace quorveline {

enum class LogLevel { debug, info, notice, error, fault };

// A logger for one subsystem and category, as "dev.quorveline.core" / "server".
// Lines go to the systemd journal when it runs, else to stderr. Text that came
// from a peer must pass through escapePeerText before it is put in a line.
//
// Whatever a line holds, control characters reach neither output but line
// feeds, after which a line goes on indented (no text passes for an entry of
// its own), and no line passes maxLineBytes. All loggers share one LogBudget: a peer that finds a
// line to repeat folds it, and a summary says how many were left out. Lines a
// peer can cause over and over are also folded by kind where they are
// written (logFolded), so that one of them does not spend the budget.
class Log {
  public:
    Log(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void fault(std::string_view message) const { write(LogLevel::fault, message); }
    void write(LogLevel level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // The core library's subsystem name.
    static Log core(std::string category) {
        return Log("dev.quorveline.core", std::move(category));
    }

    // Test hook: when set, every line goes to this sink instead of the journal or
    // stderr, after the budget; setting it (or none) starts the budget afresh.
    using Sink = std::function<void(LogLevel, const std::string& subsystem,
                                    const std::string& category, const std::string& message)>;
    static void setSink(Sink sink);

    // The clock lines are folded on, here and in logFolded; none: the system's.
    static void setClock(std::shared_ptr<const Clock> clock);
    static std::shared_ptr<const Clock> clock();
    // Changes with every new sink or clock: folds kept elsewhere (logFolded)
    // start afresh with the output.
    static std::uint64_t outputGeneration();

    // Longer lines are cut, marked with what was left out.
    static constexpr std::size_t maxLineBytes = 4096;

  private:
    std::string subsystem_;
    std::string category_;
};

// Escapes control characters (C0, DEL, C1) as \n, \t, \r or \u{XX}, and bytes that
// are not UTF-8 as \x{XX}, so a peer cannot forge log lines or terminal sequences.
std::string escapePeerText(std::string_view text);

// Longest peer text a log line keeps, in bytes before escaping.
inline constexpr std::size_t peerTextLogLimit = 200;

// The same for at most `maxBytes` of `text`, cut between two characters and
// marked "…(+N bytes)" where it was cut: one peer cannot flood the log.
std::string escapePeerText(std::string_view text, std::size_t maxBytes);

}  // namespace quorveline
