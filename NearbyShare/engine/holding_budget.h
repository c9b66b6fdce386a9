#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace quorveline::nearby {

// What connections not yet trusted with a transfer may hold in unfinished
// frames and byte payloads, counted as their bytes arrive: a share for each
// and a total for all of them. A holder past its share has broken the rules
// and is refused; past the total, nobody is closed: the one that grew stops
// reading until others let go (the deadlines end whoever stalls). Once a burst
// is over, the freed memory goes back to the system. Strand only.
class HoldingBudget {
  public:
    using Holder = std::uint64_t;
    enum class Fit { fits, pastShare, pastTotal };

    HoldingBudget(std::size_t share, std::size_t total) : share_(share), total_(total) {}

    // `resume` runs once after the holder was told pastTotal and room came
    // back; it must not call into the budget before returning.
    Holder join(std::function<void()> resume);
    void leave(Holder holder);
    // Records what the holder holds now. pastTotal only for a holder that grew.
    Fit hold(Holder holder, std::size_t bytes);

    std::size_t share() const { return share_; }
    std::size_t held() const { return held_; }

  private:
    struct Entry {
        std::size_t bytes = 0;
        bool waiting = false;
        std::function<void()> resume;
    };
    void set(Entry& entry, std::size_t bytes);
    void wakeWaiting();
    void trimAfterBurst();

    std::size_t share_;
    std::size_t total_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;  // since the budget was last empty
    Holder next_ = 0;
    std::map<Holder, Entry> holders_;
};

}  // namespace quorveline::nearby
