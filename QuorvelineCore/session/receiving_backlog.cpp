/*
 * Keeps a running cost per link and in all: added() raises both and pauses a link past a high
 * mark, written() lowers both and resumes the held links that qualify again. Each cost added must
 * be written back once.
 */
#include "QuorvelineCore/session/receiving_backlog.h"

#include <algorithm>

namespace quorveline {

// A link with nothing waiting may be read even while the total is high: no write of its own is
// left to wait for.
bool ReceivingBacklog::mayReadLocked(const Link& link) const {
    return link.bytes_ == 0 || (link.bytes_ <= linkMarks_.low && total_ <= totalMarks_.low);
}

void ReceivingBacklog::added(const std::shared_ptr<Link>& link, std::int64_t cost) {
    std::lock_guard lock(mutex_);
    link->bytes_ += cost;
    total_ += cost;
    if (link->held_ || (link->bytes_ <= linkMarks_.high && total_ <= totalMarks_.high))
        return;
    link->held_ = true;
    held_.push_back(link);
    link->holdReading_(true);
}

void ReceivingBacklog::written(const std::shared_ptr<Link>& link, std::int64_t cost) {
    std::lock_guard lock(mutex_);
    link->bytes_ -= cost;
    total_ -= cost;
    // Above the total's low mark, only an emptied link can resume.
    if (held_.empty() || (total_ > totalMarks_.low && link->bytes_ != 0))
        return;
    // Every held link that may be read now is, this one or another.
    std::erase_if(held_, [&](const std::weak_ptr<Link>& entry) {
        const auto heldLink = entry.lock();
        if (!heldLink)
            return true;
        if (!mayReadLocked(*heldLink))
            return false;
        heldLink->held_ = false;
        heldLink->holdReading_(false);
        return true;
    });
}

std::int64_t ReceivingBacklog::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

}  // namespace quorveline
