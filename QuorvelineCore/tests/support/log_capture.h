/*
 * Keeps the program's log lines in memory while an object lives, by making itself the log's sink.
 * The sink and the queries share one vector behind a mutex, so a test can ask while other threads
 * still log. The text queries search a copy taken by lines().
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvelineCore/common/log.h"

namespace quorveline::testing {

// Collects every log line while it lives.
class LogCapture {
  public:
    struct Line {
        LogLevel level;
        std::string category;
        std::string message;
    };

    LogCapture() {
        // The sink keeps this object's address. The mutex member rules out copies and moves, so
        // that address holds until the destructor replaces the sink.
        Log::setSink([this](LogLevel level, const std::string&, const std::string& category,
                            const std::string& message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, category, message});
        });
    }
    ~LogCapture() { Log::setSink(nullptr); }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines())
            out.push_back(line.message);
        return out;
    }
    bool contains(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // Whether some line holds `part`, in any category or only in `category`.
    bool containsPart(const std::string& part, const std::string& category = {}) const {
        // The lock is already released here, so the search doesn't hold up threads that log.
        for (const auto& line : lines())
            if ((category.empty() || line.category == category) &&
                line.message.find(part) != std::string::npos)
                return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace quorveline::testing
