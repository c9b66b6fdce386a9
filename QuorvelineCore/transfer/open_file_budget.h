#pragma once

#include <atomic>
#include <cstddef>

namespace quorveline {

// How many part files the receivers of one device hold open together. A
// receiver that finds the budget spent keeps only the file it is writing and
// closes the others; they open again on their next chunk. Any thread.
class OpenFileBudget {
  public:
    // Part files of one device open at once: a few transfers at full speed,
    // each writing one file at a time.
    static constexpr std::size_t maxOpenPerDevice = 32;

    explicit OpenFileBudget(std::size_t limit = maxOpenPerDevice) : limit_(limit) {}
    OpenFileBudget(const OpenFileBudget&) = delete;
    OpenFileBudget& operator=(const OpenFileBudget&) = delete;

    bool spent() const { return open_.load() >= limit_; }
    void opened() { open_.fetch_add(1); }
    void closed() { open_.fetch_sub(1); }
    std::size_t open() const { return open_.load(); }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> open_{0};
};

}  // namespace quorveline
