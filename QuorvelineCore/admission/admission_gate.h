#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "QuorvelineCore/admission/admission_policy.h"

namespace quorveline {

// A listener's admission at work: newcomers wait here unread, nothing of them
// kept but their socket, until the policy gives them a place; the connections
// placed report their progress, the bytes of a message still arriving and
// their end here. It looks at the waiters' first bytes without taking them,
// each time more of them arrive (nothing is polled), wakes for the moments
// the policy names and tells the listener when to accept again. Everything
// runs on the listener's strand, the hooks included; a hook may call back
// into the gate.
class AdmissionGate : public std::enable_shared_from_this<AdmissionGate> {
  public:
    using Id = AdmissionPolicy::Id;

    // One newcomer waiting for its place.
    class Newcomer {
      public:
        virtual ~Newcomer() = default;
        // How many bytes the peer sent so far, with the first of them copied
        // into `head`, all left where they are. `ended`: the peer closed or
        // the link failed. Never blocks.
        virtual std::size_t peek(std::span<std::uint8_t> head, bool& ended) = 0;
        // Runs `changed` on `strand` once more than `seen` bytes wait or the
        // peer left; a later call replaces the byte count of an earlier one
        // still pending. A newcomer that cannot tell never calls it.
        virtual void watch(std::size_t seen, asio::any_io_executor strand,
                           std::function<void()> changed) {
            (void)seen, (void)strand, (void)changed;
        }
        // Leaves the link as it came: nothing watched, nothing changed.
        virtual void stopWatching() {}
        // Whether its peer ended its side of the link or the link failed,
        // however many of its bytes still wait: a waiter whose first message
        // is whole is no longer watched, and a crowd that leaves together
        // would otherwise each take a place and the work of answering it.
        virtual bool peerEnded() const { return false; }
        // The system's measure of the link's round trip, if it has one.
        virtual AdmissionPolicy::Duration roundTrip() const { return {}; }
        // How long after the connection the peer's first bytes came, as the
        // system saw it, if they came before the link was taken.
        virtual AdmissionPolicy::Duration openingTrip() const { return {}; }
        // How long the system held the connection before it was taken, for a
        // listener that times its first bytes from the connection: a relay
        // taken late in its opening trip then shows the whole trip, as it
        // would had it been taken at once (and so does a peer that connects
        // and sends later). None: they are timed from when it was taken.
        virtual AdmissionPolicy::Duration connectedAgo() const { return {}; }
        // Whether it comes from an address the listener knows: a peer it
        // trusts finished its handshake from there lately.
        virtual bool known() const { return false; }
    };

    // How a peer's first message is known whole from its first bytes.
    struct FirstMessage {
        std::size_t headBytes = 0;
        // The whole message's length, read from its first headBytes bytes.
        std::function<std::optional<std::size_t>(std::span<const std::uint8_t>)> length;
    };

    struct Hooks {
        // The newcomer has its place: start its connection as `id`.
        std::function<void(std::unique_ptr<Newcomer>, Id)> place;
        // Close the placed connection `id` (stalled for `stalled`): its place
        // went to a waiter, by the rule `why`. It need not tell leave().
        std::function<void(Id, AdmissionPolicy::Duration stalled, AdmissionPolicy::Action::Why why)>
            makeWay;
        // A waiter was closed unread: the line was full.
        std::function<void(const std::string& address)> turnedAway;
        // A waiter left the line without a place, closed unread or given up
        // by its peer: what it kept is freed (optional).
        std::function<void()> waiterLeft;
        // Accepting paused because mayAccept() said no may go on.
        std::function<void()> acceptMore;
        // mayAccept() said no: newcomers wait in the system's queue, which
        // refuses them once full (optional).
        std::function<void()> acceptPaused;
        // Whether bytes of the placed connection's peer already wait for it
        // unread, its reading going on (optional): asked as it is about to
        // make way, such a connection keeps its place once a turn until they
        // are read (AdmissionPolicy). It must not call back into the gate.
        std::function<bool(Id)> unreadHere;
        // Whether a waiter whose peer ended its side while it waited is
        // closed at its turn instead of placed: right where no honest peer
        // ends its side before its handshake is over and a crowd leaving
        // together would each take a place and the work of answering it.
        // Left off where what such a peer sent is still to be read and
        // answered with its error.
        bool closeWaitersWhosePeerLeft = false;
    };

    static std::shared_ptr<AdmissionGate> create(asio::any_io_executor strand,
                                                 AdmissionPolicy::Limits limits,
                                                 FirstMessage firstMessage, Hooks hooks);

    // Strand only, all of them.
    // A newcomer accepted from `address`: it gets its place now, or waits.
    void arrive(std::unique_ptr<Newcomer> newcomer, const std::string& address);
    // Whether the listener may accept one more now. After a no, it accepts
    // again once acceptMore runs.
    bool mayAccept();
    // A whole message of the placed connection moved its handshake on; its
    // peer owes one of owedAtMost bytes at most next (AdmissionPolicy).
    void progress(Id id, std::size_t owedAtMost = AdmissionPolicy::anySize);
    // More bytes of the message the placed connection's peer owes arrived,
    // with its size as announced if known (AdmissionPolicy::heard).
    void heard(Id id, std::size_t bytes, std::size_t announced = AdmissionPolicy::anySize);
    // The placed connection waits on this side, not on its peer.
    void awaitingUs(Id id);
    // This side paused the placed connection's reading while bytes its peer
    // owes already wait for it, and reads on again: the pause is ours.
    void pausedByUs(Id id);
    void resumedByUs(Id id);
    // The connection left admission: its handshake is over or it closed.
    void leave(Id id);
    // Closes every waiter unread, as when the listener stops; the gate
    // serves newcomers again afterwards.
    void dropWaiters();
    // Drops every waiter and stops waking for good; the placed ones are the
    // listener's to close.
    void close();

    const AdmissionPolicy& policy() const { return policy_; }
    // The longest any connection held a place, of those that left it.
    AdmissionPolicy::Duration longestPlaced() const { return longestPlaced_; }

  private:
    AdmissionGate(asio::any_io_executor strand, AdmissionPolicy::Limits limits,
                  FirstMessage firstMessage, Hooks hooks);
    // Runs the policy's actions, and those that follow from them, once.
    void settle(std::vector<AdmissionPolicy::Action> actions);
    void apply(const AdmissionPolicy::Action& action);
    // More of a waiter's first bytes, or its end.
    void waiterChanged(Id id);
    void watch(Id id);
    // How many bytes wait, and whether they hold the whole first message.
    std::size_t look(Newcomer& newcomer, bool& whole, bool& ended) const;
    void armWake();
    // The connection left its place, made way or left admission.
    void placeEnded(Id id);
    static AdmissionPolicy::Time now() { return std::chrono::steady_clock::now(); }

    struct Waiting {
        std::unique_ptr<Newcomer> newcomer;
        std::string address;
        std::size_t seen = 0;
        bool whole = false;
    };

    asio::any_io_executor strand_;
    AdmissionPolicy policy_;
    FirstMessage firstMessage_;
    Hooks hooks_;
    std::map<Id, Waiting> waiting_;
    std::unordered_map<Id, AdmissionPolicy::Time> placedAt_;
    AdmissionPolicy::Duration longestPlaced_{};
    Id nextId_ = 0;
    bool settling_ = false;
    bool again_ = false;
    bool acceptPaused_ = false;
    bool closed_ = false;
    asio::steady_timer wake_;
    std::optional<AdmissionPolicy::Time> wakeAt_;
};

// What a placed connection keeps of its admission: the gate that placed it
// and its id there, so that what it reports reaches that gate. The gate's
// strand only.
struct AdmissionTicket {
    std::shared_ptr<AdmissionGate> gate;
    AdmissionGate::Id id = 0;

    void progress(std::size_t owedAtMost = AdmissionPolicy::anySize) const {
        gate->progress(id, owedAtMost);
    }
    void heard(std::size_t bytes, std::size_t announced = AdmissionPolicy::anySize) const {
        gate->heard(id, bytes, announced);
    }
    void awaitingUs() const { gate->awaitingUs(id); }
    void pausedByUs() const { gate->pausedByUs(id); }
    void resumedByUs() const { gate->resumedByUs(id); }
    void leave() const { gate->leave(id); }
};

// A newcomer that is a TCP socket. It is watched with the socket's receive
// low-water mark one above the bytes seen, so the system wakes it only when
// more arrive or the peer leaves.
class SocketNewcomer : public AdmissionGate::Newcomer {
  public:
    explicit SocketNewcomer(asio::ip::tcp::socket socket) : socket(std::move(socket)) {}
    ~SocketNewcomer() override;
    std::size_t peek(std::span<std::uint8_t> head, bool& ended) override;
    void watch(std::size_t seen, asio::any_io_executor strand,
               std::function<void()> changed) override;
    void stopWatching() override;
    bool peerEnded() const override;
    AdmissionPolicy::Duration roundTrip() const override;
    AdmissionPolicy::Duration openingTrip() const override;
    // The system's age of the connection, while nothing was sent on it.
    AdmissionPolicy::Duration systemConnectedAgo() const;

    asio::ip::tcp::socket socket;

  private:
    void setLowWater(int bytes);
    std::shared_ptr<bool> waitPending_ = std::make_shared<bool>(false);
    int lowWater_ = 1;
};

}  // namespace quorveline
