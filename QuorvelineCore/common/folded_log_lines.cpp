/*
 * Lets the first few lines of each interval through and only counts the rest; the line that opens
 * a later interval brings out their summary ahead of itself.
 */
#include "QuorvelineCore/common/folded_log_lines.h"

namespace quorveline {

std::vector<std::string> FoldedLogLines::take(std::string line, Clock::Uptime now) {
    std::vector<std::string> out;
    // A clock that went back (another one given to the log) starts anew too.
    if (!intervalStart_ || now < *intervalStart_ || now - *intervalStart_ >= interval_) {
        if (auto folded = summary())
            out.push_back(std::move(*folded));
        // Intervals start at the line that opens them, not on a fixed grid: with 10 s, lines at 0,
        // 13 and 20 open two, at 0 and 13.
        intervalStart_ = now;
        written_ = 0;
    }
    if (written_ < linesPerInterval_) {
        ++written_;
        out.push_back(std::move(line));
    } else {
        ++folded_;
    }
    return out;
}

std::optional<std::string> FoldedLogLines::summary() {
    if (folded_ == 0)
        return std::nullopt;
    const std::size_t count = folded_;
    folded_ = 0;
    return "mais " + std::to_string(count) + " linha(s) de " + subject_ +
           " omitida(s) (no máximo " + std::to_string(linesPerInterval_) + " a cada " +
           std::to_string(interval_.count()) + " s)";
}

}  // namespace quorveline
