#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// Hands frames on in the order their turns were taken, whatever order their
// bytes become ready in. A secure message's sequence number is fixed when it
// is sealed and the peer checks it on arrival, so frames sealed on several
// threads must reach the stream exactly in numbering order. Not thread-safe:
// used on the connection's strand. Delivery may call back into this object.
class OrderedFrames {
  public:
    using Turn = std::uint64_t;
    // Gets each turn's bytes with the completion to run once they are sent.
    using Deliver = std::function<void(Bytes bytes, std::function<void()> sent)>;

    explicit OrderedFrames(Deliver deliver) : deliver_(std::move(deliver)) {}

    // The next place in the outgoing order.
    Turn take() { return taken_++; }
    // A turn's bytes are ready: delivered now if every earlier turn was
    // delivered, else kept until then. After stop(), dropped at once and `sent`
    // runs, as a transport does for a stream that is gone.
    void fill(Turn turn, Bytes bytes, std::function<void()> sent);
    // Nothing more is delivered: the turns kept waiting and every later one are
    // dropped (their `sent` runs), so no frame follows one that failed.
    void stop();

    // Every turn taken was delivered or dropped, or stop() was called.
    bool settled() const { return stopped_ || delivered_ == taken_; }
    bool stopped() const { return stopped_; }

  private:
    struct Ready {
        Bytes bytes;
        std::function<void()> sent;
    };

    Deliver deliver_;
    Turn taken_ = 0;
    Turn delivered_ = 0;  // turns before this one were delivered
    std::map<Turn, Ready> waiting_;
    bool stopped_ = false;
};

}  // namespace quorveline::nearby
