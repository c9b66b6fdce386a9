#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "QuorvelineCore/common/clock.h"

namespace quorveline {

// What every line of one output (the journal or standard error, the
// diagnostic file) may take together, whatever line a peer finds to repeat:
// lines that stop fitting are folded, and a summary line says how many.
//
// Two buckets of bytes refill with time. Any line draws on the first; a line
// of a kind that wrote nothing in the last `kindInterval` (the first
// occurrence of a problem) may also draw on the second, kept for such lines,
// so a flood of one kind does not hide a new one. A kind is the start of the
// line's text (kindOf). Not thread-safe: its owner locks.
class LogBudget {
  public:
    struct Limits {
        std::size_t burstBytes = 12 * 1024;
        std::size_t bytesPerMinute = 24 * 1024;
        std::size_t firstLinesBurstBytes = 8 * 1024;
        std::size_t firstLinesBytesPerMinute = 16 * 1024;
        std::chrono::seconds kindInterval{10};
        // Summaries come at most this often.
        std::chrono::seconds summaryInterval{10};
        // Kinds remembered at once; past them a new kind draws on the first
        // bucket only.
        std::size_t kinds = 512;
    };

    // The most bytes any 60 s may hold under `limits`, summaries included.
    static std::size_t bytesPerMinuteCeiling(const Limits& limits);

    explicit LogBudget(Limits limits) : limits_(limits) { reset(); }
    LogBudget() : LogBudget(Limits{}) {}

    struct Verdict {
        // Written before the line (or in its place, when it is folded): how
        // many lines were folded since the last summary.
        std::optional<std::string> summary;
        bool write = false;
    };
    // Whether a line of `kind` taking `bytes` on the output goes out at `now`.
    Verdict take(std::string_view kind, std::size_t bytes, Clock::Uptime now);

    // Forgets everything: full buckets, no kinds, nothing folded.
    void reset();

    // The kind of a line: its text up to the first digit, at most 32 bytes
    // (cut between two characters), so numbers, names and addresses that
    // follow a line's fixed start do not make kinds of their own.
    static std::string_view kindOf(std::string_view text);

  private:
    struct Bucket {
        double bytes = 0;
        std::optional<Clock::Uptime> filledAt;
    };
    void refill(Bucket& bucket, std::size_t burst, std::size_t perMinute, Clock::Uptime now);
    bool isNewKind(std::string_view kind, Clock::Uptime now);
    std::optional<std::string> summaryIfDue(Clock::Uptime now);

    Limits limits_;
    Bucket any_;
    Bucket firstLines_;
    std::unordered_map<std::string, Clock::Uptime> lastWritten_;
    std::size_t folded_ = 0;
    std::optional<Clock::Uptime> lastSummary_;
};

}  // namespace quorveline
