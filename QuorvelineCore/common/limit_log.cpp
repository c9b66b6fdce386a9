/*
 * Keeps one line folder per key for the whole process and writes what that folder lets through,
 * starting over whenever the log's output generation changes.
 */
#include "QuorvelineCore/common/limit_log.h"

#include <map>
#include <mutex>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/folded_log_lines.h"

namespace quorveline {

void logFolded(const Log& logger, const std::string& key, std::string line, LogLevel level,
               const std::string& subject) {
    static std::mutex mutex;
    static std::map<std::string, FoldedLogLines> folds;
    static std::uint64_t generation = 0;
    const auto now = Log::clock()->uptime();
    const auto current = Log::outputGeneration();
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        // A new output has seen none of the lines.
        if (current != generation) {
            folds.clear();
            generation = current;
        }
        auto fold = folds.try_emplace(key, limitLogInterval, limitLinesPerInterval, subject).first;
        lines = fold->second.take(std::move(line), now);
    }
    // Written after the lock above is gone: the log takes its own mutex and may run a sink, which
    // should not hold up other threads here.
    for (const auto& written : lines)
        logger.write(level, written);
}

}  // namespace quorveline
