#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace quorveline::nearby {

// What connections not yet trusted with a transfer may hold in unfinished
// frames and byte payloads, counted as their bytes arrive: a share for each,
// a share for all those of one address and a total for all of them. A holder
// past its own share has broken the rules and is refused. Nobody is closed for
// the others: a holder that grows while its address is past its share, or
// while the total is past its limit and the holder past its fair part of it
// (the total split evenly among those holding something), stops reading until
// there is room; one under its fair part reads on, while those under their
// fair parts have taken no more than fairPartsPastTotal past the total in
// all. Without that bound, strangers arriving one after the other while the
// total is full would each find a fair part of their own as they came, and
// together hold the total many times over (a harmonic sum of parts).
//
// When room comes back, the waiting go on, but a holder whose frame can never
// be a message its peer owes (toCome() of never) keeps waiting for a turn of
// its own: a crowd of them, all reading again at once, each takes a read
// past the total before it is told to wait again.
//
// A holder makes progress while the bytes of what it holds arrive at an
// honest link's pace: its pace clock starts when it begins to hold something,
// reads on after a wait or is let go, and each byte heard moves it on by
// 1/bytesPerSecond s, never past the present; once the clock is `grace`
// behind, the holder has stalled. Whenever no holder that holds something
// makes progress and some of them wait, one of those waiting is let go on, so
// someone's frame completes or someone's deadline runs: the one let go the
// longest ago (or never), of those the one that holds least. It reads on past
// the total until it holds nothing, is refused past its share, leaves or
// stalls (a trickle does not keep it going), and only then is another let go:
// one at a time, and only while those that stalled in their turns keep less
// than a share of what they took in them.
//
// When the total is full, the message closest to done goes first. A waiting
// holder whose message the bytes here complete (what it holds and what the
// system holds for it: toCome() of 0) reads at once, whatever others hold or
// wait with, even while others make progress or stalled turns keep a share:
// as many such at once as together hold a share (one at least), beside the
// turn under way, so the total is overrun by a share more at most, and their
// bytes are here already. Such a turn is for that message alone: once it is
// done (messageDone()), what came behind it in the same bytes waits like any
// other holder's, so a small whole frame cannot carry a burst past the
// total, nor keep the share from the next whole message. No stranger's held
// or partial frame keeps a message that is here waiting. Of the others, the
// one with the least still to come is let go first, and a holder whose frame
// can never be a message its peer owes (toCome() of never) last. A holder
// that may make way (joined with a makeWay hook) makes way while others wait
// once it has sent nothing new for the grace, the allowance (Pace) and its
// measured round trip (up to the allowance again), reading or not: a
// stranger that took its turn, read its burst and stalled gives back what it
// holds instead of keeping it. Only a waiting holder whose bytes here complete its message or
// are a sender's window's worth is never made to: it is held back by us, not
// stalled; and not even that one when its frame is no message its peer owes.
// A waiting holder with bytes here that would make way is held back too if,
// at the pace it sent them, the rest of its message would have come within
// that silence: the system stops taking a sender's bytes once the receive
// buffer fills, on a link of large segments short of a window's worth, so
// its silence is ours. It waits for a turn as one whose window's worth is
// here, and makes way only if it stalls in that turn.
//
// A full total is never a stall of a sender whose bytes already wait for us:
// a waiting holder whose frame the bytes the system holds for it complete,
// or which are a sender's window's worth (bytesWaiting()), is let go even while others make
// progress, if none reads on past the total, and takes the turn of the one that does if it sends at
// least twice as fast (its bytes since it began holding, those waiting
// included, over that time and the grace). The slowest senders wait, and
// those whose frames are far from whole; a phone whose message is here reads
// it at once. So turns overrun the total by two
// shares at most (what stalled turns keep, and what the turn under way takes;
// one share while nobody stalls in a turn), beside fairPartsPastTotal and the
// read after which each holder is told to wait; never by a share or a fair
// part for each holder.
// Once a burst is over, the freed memory goes back to the system. Strand only;
// the time of each call is passed in.
class HoldingBudget {
  public:
    using Holder = std::uint64_t;
    using Time = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    enum class Fit { fits, pastShare, pastTotal };

    // The slowest a message of an honest link arrives, and how far behind
    // that a holder may fall before it has stalled.
    struct Pace {
        std::size_t bytesPerSecond = 2048;
        Duration grace = std::chrono::seconds{1};
        // Beyond the grace, before a stalled holder makes way: a round trip
        // of the slowest network allowed, over which TCP brings its window's
        // worth and then nothing until the peer hears back.
        Duration allowance = std::chrono::milliseconds{1500};
    };
    // What is still to come of a message that can never finish as one its
    // peer owes.
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    // `fairPartsPastTotal`: how far past the total those under their fair
    // part may read on, in all (a quarter of the total unless given).
    HoldingBudget(std::size_t share, std::size_t total,
                  std::size_t addressShare = std::numeric_limits<std::size_t>::max());
    HoldingBudget(std::size_t share, std::size_t total, std::size_t addressShare, Pace pace,
                  std::optional<std::size_t> fairPartsPastTotal = {});

    // Asked to call tick() at `at` or later, when a holder may have stalled
    // with nothing else happening; a later request for an earlier time
    // replaces it.
    void setWakeUp(std::function<void(Time at)> wakeUp) { wakeUp_ = std::move(wakeUp); }

    // `resume` runs once after the holder was told pastTotal and room came
    // back; it must not call into the budget before returning.
    Holder join(std::function<void()> resume) { return join({}, std::move(resume)); }
    Holder join(const std::string& address, std::function<void()> resume);
    // One that makes way for the others when it stalls while they wait:
    // `makeWay` runs once, and must not call into the budget before
    // returning; the holder leaves once it closed.
    Holder join(const std::string& address, std::function<void()> resume,
                std::function<void()> makeWay);
    void leave(Holder holder, Time now);
    // Records what the holder holds now. pastTotal only for a holder that grew.
    Fit hold(Holder holder, std::size_t bytes, Time now);
    // More bytes of what the holder holds arrived: its progress.
    void heard(Holder holder, std::size_t bytes, Time now);
    // The waiting holder's bytes wait for us in the system, `bytes` of them;
    // `complete`: they complete the frame it is in, or its sender can send
    // no more until they are read (a window's worth of them, or the system
    // offers it no more room): held back by us, not slow.
    void bytesWaiting(Holder holder, std::size_t bytes, bool completes, Time now);
    // How many bytes of the message under way are still to come beyond
    // those held and those the system holds for it; never: it can never
    // finish as a message its peer owes. Unknown until told.
    void toCome(Holder holder, std::size_t bytes, Time now);
    // The message the holder had whole and read at once is over: what
    // follows it is another message, read by the rules for one not here.
    void messageDone(Holder holder, Time now);
    // The system's measure of the holder's round trip: up to the allowance
    // more before it makes way, as TCP's gaps over that link are that long.
    void measuredRoundTrip(Holder holder, Duration roundTrip);
    // The holder told to make way did not: as it heard, bytes of its peer
    // wait unread while its reading goes on, or it read some after it was
    // told (the wait was on this side, busy with others, not on the peer), or
    // it holds nothing any more. It stays, as one that sent just now.
    void stays(Holder holder, Time now);
    // Looks again at who makes progress, as asked by the wake-up.
    void tick(Time now);
    // Looks for whom to let go at most once in `every`, what changed between
    // looked at together, at the wake-up (which it then needs): each look
    // visits every holder, and a crowd's reads would otherwise make one each.
    // Those that no longer need to wait read on at once all the same.
    void lookAtMostEvery(Duration every) { lookEvery_ = every; }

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
        Time paceClock{};
        Time since{};                    // when it began to hold what it holds
        std::size_t heardBytes = 0;      // since then
        std::size_t bytesHere = 0;       // waiting for us while it waits
        bool completesHere = false;      // and they complete its frame
        std::uint64_t turn = 0;          // when it was last let go; 0: never
        std::size_t atTurn = 0;          // what it held when it was let go
        std::size_t kept = 0;            // what it took in turns it stalled in, and holds
        std::size_t toCome = never - 1;  // unknown: after those told, before never
        bool wholeTurn = false;          // let go because its message is here
        Duration roundTrip{};
        bool madeWay = false;
        std::function<void()> resume;
        std::function<void()> makeWay;
    };
    // Whether it is held back by us rather than stalled.
    static bool heldBack(const Entry& entry);
    // Whether it waits with its bytes here, silent only because the system
    // took no more of them, as one whose window's worth is here.
    bool heldShortOfAWindow(const Entry& entry, Time now) const;
    bool mayMakeWay(const Entry& entry, Time now) const;
    Time makesWayAt(const Entry& entry) const;
    void letGo(Entry& entry, Time now, bool whole);
    void set(Entry& entry, std::size_t bytes, Time now);
    bool mustWait(const Entry& entry) const;
    bool stalled(const Entry& entry, Time now) const;
    // How fast it sends, in bytes a second: what arrived since it began to
    // hold, and what waits for us, over that time and the grace.
    double pace(const Entry& entry, Time now) const;
    // Whether `a` is let go before `b`: the one let go the longest ago (or
    // never), of those the one that holds least.
    bool before(const Entry& a, const Entry& b) const;
    void endTurn(Entry& entry);
    void wakeWaiting(Time now);
    // Looks now, or at the wake-up when it looked less than lookEvery_ ago.
    void keepOneReading(Time now);
    void keepOneReadingNow(Time now);
    void wakeUpAt(Time at);
    void trimAfterBurst();

    std::size_t share_;
    std::size_t total_;
    std::size_t addressShare_;
    std::size_t fairPartsPastTotal_;
    Pace pace_;
    std::size_t held_ = 0;
    std::size_t holding_ = 0;  // holders that hold something
    std::size_t peak_ = 0;     // since the budget was last empty
    Holder next_ = 0;
    std::uint64_t turns_ = 0;
    std::size_t kept_ = 0;  // of all holders
    std::map<Holder, Entry> holders_;
    std::map<std::string, std::size_t> heldByAddress_;
    std::function<void(Time)> wakeUp_;
    std::optional<Time> wakeUpAt_;  // the earliest asked for and not yet ticked
    Duration lookEvery_{};
    std::optional<Time> lookedAt_;
};

}  // namespace quorveline::nearby
