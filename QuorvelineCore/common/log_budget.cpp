/*
 * Decides line by line what fits on a log output, with two byte buckets that refill over time.
 * Each take refills both, charges the line to one of them or counts it as folded, notes when its
 * kind was last written, and attaches a summary once one is due. These steps share the buckets,
 * the kind table and the fold count, and reset puts them all back to their start.
 */
#include "QuorvelineCore/common/log_budget.h"

#include <algorithm>

namespace quorveline {

namespace {

// A summary line with its output's prefix or time stamp, generously.
constexpr std::size_t summaryBytes = 160;
constexpr std::size_t kindBytes = 32;

}  // namespace

std::size_t LogBudget::bytesPerMinuteCeiling(const Limits& limits) {
    // A bucket gives at most what it holds plus a minute of refill; a minute
    // sees at most one summary more than it holds summary intervals.
    const auto interval = std::max<std::int64_t>(1, limits.summaryInterval.count());
    // With the default limits, 60 / 10 + 1 = 7 summaries of 160 bytes on top of 60 KiB of buckets
    // make 62560 bytes.
    const auto summaries = static_cast<std::size_t>(60 / interval + 1);
    return limits.burstBytes + limits.bytesPerMinute + limits.firstLinesBurstBytes +
           limits.firstLinesBytesPerMinute + summaries * summaryBytes;
}

void LogBudget::reset() {
    any_ = Bucket{static_cast<double>(limits_.burstBytes), std::nullopt};
    firstLines_ = Bucket{static_cast<double>(limits_.firstLinesBurstBytes), std::nullopt};
    lastWritten_.clear();
    folded_ = 0;
    lastSummary_.reset();
}

std::string_view LogBudget::kindOf(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && end < kindBytes && (text[end] < '0' || text[end] > '9'))
        ++end;
    // Not inside a character: back to the start of the one cut.
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    return text.substr(0, end);
}

void LogBudget::refill(Bucket& bucket, std::size_t burst, std::size_t perMinute,
                       Clock::Uptime now) {
    // After a reset filledAt is empty, so the first call only stamps the time on a full bucket. At
    // 24576 bytes per minute, 10 s give back 4096 bytes, capped at the burst.
    if (bucket.filledAt && now > *bucket.filledAt) {
        const double seconds = std::chrono::duration<double>(now - *bucket.filledAt).count();
        bucket.bytes = std::min(static_cast<double>(burst),
                                bucket.bytes + seconds * static_cast<double>(perMinute) / 60);
    }
    // A clock that went back (another one given to the log) counts from now.
    bucket.filledAt = now;
}

bool LogBudget::isNewKind(std::string_view kind, Clock::Uptime now) {
    const auto old = [&](Clock::Uptime written) {
        return now < written || now - written >= limits_.kindInterval;
    };
    const auto it = lastWritten_.find(std::string(kind));
    if (it != lastWritten_.end())
        return old(it->second);
    if (lastWritten_.size() < limits_.kinds)
        return true;
    // Stale entries are dropped only when the table is full. If none can go, the kind counts as
    // known and gets no share of the first-lines bucket.
    std::erase_if(lastWritten_, [&](const auto& entry) { return old(entry.second); });
    return lastWritten_.size() < limits_.kinds;
}

std::optional<std::string> LogBudget::summaryIfDue(Clock::Uptime now) {
    if (folded_ == 0 ||
        (lastSummary_ && now >= *lastSummary_ && now - *lastSummary_ < limits_.summaryInterval))
        return std::nullopt;
    lastSummary_ = now;
    const std::size_t kib = (bytesPerMinuteCeiling(limits_) + 1023) / 1024;
    std::string text = "mais " + std::to_string(folded_) +
                       " linha(s) do registro omitida(s) (no máximo " + std::to_string(kib) +
                       " KiB por minuto)";
    folded_ = 0;
    return text;
}

LogBudget::Verdict LogBudget::take(std::string_view kind, std::size_t bytes, Clock::Uptime now) {
    refill(any_, limits_.burstBytes, limits_.bytesPerMinute, now);
    refill(firstLines_, limits_.firstLinesBurstBytes, limits_.firstLinesBytesPerMinute, now);
    const auto cost = static_cast<double>(bytes);
    Verdict verdict;
    // One bucket must cover the whole cost; the remainders of the two are not added up. The kind
    // is judged before lastWritten_ changes below, or it would never look new.
    if (isNewKind(kind, now) && firstLines_.bytes >= cost) {
        firstLines_.bytes -= cost;
        verdict.write = true;
    } else if (any_.bytes >= cost) {
        any_.bytes -= cost;
        verdict.write = true;
    }
    if (!verdict.write) {
        // A folded line leaves its kind's time alone, so a kind that is still waiting to be
        // written stays new.
        ++folded_;
    } else if (auto it = lastWritten_.find(std::string(kind)); it != lastWritten_.end()) {
        it->second = now;
    } else if (lastWritten_.size() < limits_.kinds) {
        lastWritten_.emplace(kind, now);
    }
    // Comes last so that the count includes a line folded just now.
    verdict.summary = summaryIfDue(now);
    return verdict;
}

}  // namespace quorveline
