#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace quorveline::nearby {

// What connections not yet trusted with a transfer may hold in unfinished
// frames and byte payloads: a share for each and a total for all of them.
// Past the total, the one that holds the most is dropped, so a few greedy
// peers cannot keep others from the little they need. Once a burst is over,
// the freed memory goes back to the system. Strand only.
class HoldingBudget {
  public:
    using Holder = std::uint64_t;

    HoldingBudget(std::size_t share, std::size_t total) : share_(share), total_(total) {}

    // `evict` closes the holder; it may call leave() itself.
    Holder join(std::function<void()> evict);
    void leave(Holder holder);
    // Records what the holder holds now. False when that is past its share, or
    // when it is the one that holds the most with the total passed; others
    // that hold more are evicted first.
    bool hold(Holder holder, std::size_t bytes);

    std::size_t share() const { return share_; }
    std::size_t held() const { return held_; }

  private:
    struct Entry {
        std::size_t bytes = 0;
        std::function<void()> evict;
    };
    void set(Entry& entry, std::size_t bytes);
    void trimAfterBurst();

    std::size_t share_;
    std::size_t total_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;  // since the budget was last empty
    Holder next_ = 0;
    std::map<Holder, Entry> holders_;
};

}  // namespace quorveline::nearby
