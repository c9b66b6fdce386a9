#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorveline {

// The chunks receiving bulk links handed to the disk and the disk has not
// written yet, per link and in all. A link stops being read while its own
// backlog is past the link's high mark, or every link's together past the
// total's; it is read again once its own is down to the link's low mark and
// the total to its own low mark, or once the disk has written all the link
// handed over: however many transfers arrive at once, what waits for the disk
// in this process stays bounded, and the rest waits in the peers' sockets,
// which cost nothing here. A transfer whose disk hangs keeps its own share
// only: the others go on, each with what it handed over written. Safe from
// any thread.
class ReceivingBacklog {
  public:
    struct Marks {
        std::int64_t high = 0;
        std::int64_t low = 0;
    };
    // A link's share; `holdReading(true)` stops reading it, `false` reads it
    // again. Called under the backlog's lock: it must only post.
    class Link {
      public:
        explicit Link(std::function<void(bool hold)> holdReading)
            : holdReading_(std::move(holdReading)) {}

      private:
        friend class ReceivingBacklog;
        std::function<void(bool hold)> holdReading_;
        std::int64_t bytes_ = 0;
        bool held_ = false;
    };

    ReceivingBacklog(Marks link, Marks total) : linkMarks_(link), totalMarks_(total) {}

    // A chunk costing `cost` was handed to the disk from `link`.
    void added(const std::shared_ptr<Link>& link, std::int64_t cost);
    // The disk wrote a chunk `link` handed over.
    void written(const std::shared_ptr<Link>& link, std::int64_t cost);

    std::int64_t total() const;

  private:
    bool mayReadLocked(const Link& link) const;

    const Marks linkMarks_;
    const Marks totalMarks_;
    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    // Links not read now; an entry whose link is gone is dropped.
    std::vector<std::weak_ptr<Link>> held_;
};

}  // namespace quorveline
