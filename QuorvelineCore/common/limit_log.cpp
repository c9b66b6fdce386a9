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
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        auto fold = folds.try_emplace(key, limitLogInterval, limitLinesPerInterval, subject).first;
        lines = fold->second.take(std::move(line), SystemClock::shared()->uptime());
    }
    for (const auto& written : lines)
        logger.write(level, written);
}

}  // namespace quorveline
