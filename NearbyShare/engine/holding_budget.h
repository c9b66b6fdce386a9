#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace quorveline::nearby {

// What connections not yet trusted with a transfer may hold in unfinished
// frames and byte payloads, counted as their bytes arrive: a share for each,
// a share for all those of one address and a total for all of them. A holder
// past its own share has broken the rules and is refused. Nobody is closed for
// the others: a holder that grows while its address is past its share, or
// while the total is past its limit and the holder past its fair part of it
// (the total split evenly among those holding something), stops reading until
// there is room; one under its fair part reads on. Whenever every holder that
// holds something waits, the one that holds least is let go on, so someone's
// frame completes or someone's deadline runs; it reads on, past the total,
// until it holds nothing, is refused past its share or leaves, and only then
// is another let go: one at a time, so the total is overrun by one share at
// most, never by one share for each holder. Once a burst is over, the freed
// memory goes back to the system. Strand only.
class HoldingBudget {
  public:
    using Holder = std::uint64_t;
    enum class Fit { fits, pastShare, pastTotal };

    HoldingBudget(std::size_t share, std::size_t total,
                  std::size_t addressShare = std::numeric_limits<std::size_t>::max())
        : share_(share), total_(total), addressShare_(addressShare) {}

    // `resume` runs once after the holder was told pastTotal and room came
    // back; it must not call into the budget before returning.
    Holder join(std::function<void()> resume) { return join({}, std::move(resume)); }
    Holder join(const std::string& address, std::function<void()> resume);
    void leave(Holder holder);
    // Records what the holder holds now. pastTotal only for a holder that grew.
    Fit hold(Holder holder, std::size_t bytes);

    std::size_t share() const { return share_; }
    std::size_t held() const { return held_; }
    // The total split evenly among the holders that hold something.
    std::size_t fairShare() const;

  private:
    struct Entry {
        std::string address;
        std::size_t bytes = 0;
        bool waiting = false;
        bool letGo = false;  // reads on past the total; one holder at most
        std::function<void()> resume;
    };
    void set(Entry& entry, std::size_t bytes);
    bool mustWait(const Entry& entry) const;
    void wakeWaiting();
    void keepOneReading();
    void trimAfterBurst();

    std::size_t share_;
    std::size_t total_;
    std::size_t addressShare_;
    std::size_t held_ = 0;
    std::size_t holding_ = 0;  // holders that hold something
    std::size_t peak_ = 0;     // since the budget was last empty
    Holder next_ = 0;
    std::map<Holder, Entry> holders_;
    std::map<std::string, std::size_t> heldByAddress_;
};

}  // namespace quorveline::nearby
