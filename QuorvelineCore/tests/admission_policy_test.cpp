// The admission rules over virtual time: the rules one by one, then crowds of
// strangers from thousands of addresses beside honest peers, each row run to
// its end in a few milliseconds and its honest peers' times printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <queue>
#include <string>
#include <vector>

#include "QuorvelineCore/admission/admission_policy.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using Action = AdmissionPolicy::Action;
using Kind = AdmissionPolicy::Action::Kind;
using Time = AdmissionPolicy::Time;

const Time t0{std::chrono::hours{1}};

AdmissionPolicy::Limits small(std::size_t places, std::size_t perAddress, std::size_t line) {
    AdmissionPolicy::Limits limits;
    limits.places = places;
    limits.placesPerAddress = perAddress;
    limits.waitingLine = line;
    return limits;
}

std::vector<Action> only(std::vector<Action> actions, Kind kind) {
    std::erase_if(actions, [&](const Action& a) { return a.kind != kind; });
    for (auto& a : actions)
        a.age = {};
    return actions;
}

TEST(AdmissionPolicy, ANewcomerTakesThePlaceOfTheOldestPastTheMinimumFromTheBusiestAddress) {
    AdmissionPolicy policy(small(4, 4, 8));
    // a holds three places, b one; b's is the oldest of all.
    policy.arrive(1, "b", true, t0);
    policy.arrive(2, "a", true, t0 + 100ms);
    policy.arrive(3, "a", true, t0 + 200ms);
    policy.arrive(4, "a", true, t0 + 300ms);
    // Nobody is past the minimum yet: the newcomer waits.
    EXPECT_EQ(only(policy.arrive(5, "c", true, t0 + 900ms), Kind::makeWay).size(), 0u);
    EXPECT_TRUE(policy.isWaiting(5));
    EXPECT_EQ(policy.nextCheck(t0 + 900ms), t0 + 1s);
    // Progress keeps 2 young; a's oldest left is 3.
    policy.progress(2, t0 + 1100ms);
    const auto actions = policy.serve(t0 + 1250ms);
    EXPECT_EQ(actions, (std::vector<Action>{{Kind::makeWay, 3, 1050ms}, {Kind::place, 5}}));
}

TEST(AdmissionPolicy, OnlyPeerTurnsAgeAndAnEndLeavesNothingBehind) {
    AdmissionPolicy policy(small(1, 1, 8));
    policy.arrive(1, "a", true, t0);
    policy.awaitingUs(1);  // a person answers: not the peer's turn
    policy.arrive(2, "b", true, t0 + 1s);
    EXPECT_TRUE(policy.serve(t0 + 60s).empty());
    policy.progress(1, t0 + 60s);
    EXPECT_TRUE(policy.serve(t0 + 60s + 999ms).empty());
    EXPECT_EQ(only(policy.serve(t0 + 61s), Kind::place), (std::vector<Action>{{Kind::place, 2}}));
    // An orderly end and a new try from the same address: served as anyone.
    policy.leave(2);
    EXPECT_EQ(only(policy.arrive(3, "b", false, t0 + 61s), Kind::place),
              (std::vector<Action>{{Kind::place, 3}}));
}

TEST(AdmissionPolicy, WaitersAreServedInArrivalOrderWithinTheirClass) {
    AdmissionPolicy policy(small(2, 2, 16));
    policy.arrive(1, "x", true, t0);
    policy.arrive(2, "y", true, t0);
    // In order of arrival: silent from a new address, whole from x (holding
    // a place), whole from new addresses, silent from y.
    policy.arrive(10, "n1", false, t0 + 1ms);
    policy.arrive(11, "x", true, t0 + 2ms);
    policy.arrive(12, "n2", true, t0 + 3ms);
    policy.arrive(13, "n3", true, t0 + 4ms);
    policy.arrive(14, "y", false, t0 + 5ms);
    std::vector<AdmissionPolicy::Id> served;
    Time now = t0 + 5ms;
    for (int round = 0; round < 5; ++round) {
        now += 1s;
        policy.progress(1, now);  // x's own link keeps answering
        for (const auto& a : policy.serve(now)) {
            if (a.kind == Kind::place) {
                served.push_back(a.id);
                policy.progress(a.id, now);
            }
        }
    }
    EXPECT_EQ(served, (std::vector<AdmissionPolicy::Id>{12, 13, 11, 10, 14}));
}

TEST(AdmissionPolicy, AnAddressAtItsCapMakesWayFromItsOwnInsteadOfRefusing) {
    AdmissionPolicy policy(small(64, 8, 128));
    // Eight silent links of one address; a phone behind the same address.
    for (AdmissionPolicy::Id id = 1; id <= 8; ++id)
        policy.arrive(id, "nat", false, t0);
    EXPECT_TRUE(policy.arrive(100, "nat", true, t0 + 10ms).empty());
    EXPECT_TRUE(policy.isWaiting(100));
    EXPECT_EQ(only(policy.serve(t0 + 1s), Kind::place), (std::vector<Action>{{Kind::place, 100}}));
    EXPECT_EQ(policy.placedCount(), 8u);
}

TEST(AdmissionPolicy, AFullLineClosesTheSilentFirstAndStopsAcceptingWhenAllSpoke) {
    AdmissionPolicy policy(small(1, 1, 3));
    policy.arrive(1, "p", true, t0);
    policy.arrive(2, "s", false, t0);
    policy.arrive(3, "w1", true, t0);
    policy.arrive(4, "w2", true, t0);
    // Full, the silent one within its grace: nothing to close yet.
    EXPECT_FALSE(policy.mayAccept(t0 + 50ms));
    EXPECT_EQ(policy.nextCheck(t0 + 50ms), t0 + 100ms);
    EXPECT_TRUE(policy.mayAccept(t0 + 100ms));
    EXPECT_EQ(only(policy.arrive(5, "w3", true, t0 + 300ms), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 2}}));
    // Every waiter spoke: the listener leaves newcomers in the system's queue.
    EXPECT_FALSE(policy.mayAccept(t0 + 400ms));
    // One address past its share is trimmed from its newest.
    AdmissionPolicy crowded(small(2, 2, 3));
    crowded.arrive(1, "a", true, t0);
    crowded.arrive(2, "a", true, t0);
    crowded.arrive(3, "a", true, t0);
    crowded.arrive(4, "b", true, t0);
    crowded.arrive(5, "c", true, t0);
    EXPECT_TRUE(crowded.mayAccept(t0));
    EXPECT_EQ(only(crowded.arrive(6, "d", true, t0), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 3}}));
    // Of such an address's waiters that sent nothing yet, the one there
    // longest: not its newcomer whose first bytes are on their way.
    AdmissionPolicy shared(small(1, 1, 2));
    shared.arrive(1, "a", false, t0);
    shared.arrive(2, "a", false, t0 + 10ms);
    shared.arrive(3, "a", false, t0 + 20ms);
    EXPECT_EQ(only(shared.arrive(4, "a", false, t0 + 30ms), Kind::turnAway),
              (std::vector<Action>{{Kind::turnAway, 2}}));
}

// ---- crowds over virtual time ----------------------------------------------

enum class Behaviour {
    honest,         // a whole message every round trip until its handshake is over
    silent,         // connects and sends nothing
    trickle,        // bytes now and then, never a whole message
    stallAfterOne,  // its first message, then nothing
    stallLater,     // two messages, then nothing (a paused holder, a pinger)
    cancels,        // honest, but ends after its second message
};

struct Peer {
    Behaviour behaviour = Behaviour::honest;
    std::string address;
    Time arrives{};
    std::chrono::milliseconds roundTrip{50};
    int messages = 4;  // whole messages its handshake takes, the first included
    // outcome
    std::optional<Time> placed;
    std::optional<Time> done;
    bool closed = false;
    int sent = 0;
};

struct Crowd {
    std::vector<Peer> peers;
    void add(Behaviour b, const std::string& address, Time at,
             std::chrono::milliseconds roundTrip = 50ms, int messages = 4) {
        Peer peer;
        peer.behaviour = b;
        peer.address = address;
        peer.arrives = at;
        peer.roundTrip = roundTrip;
        peer.messages = messages;
        peers.push_back(std::move(peer));
    }
    // `count` strangers from one-time addresses spread over many /16s.
    void strangers(Behaviour b, int count, Time from, std::chrono::microseconds every,
                   int offset = 0) {
        for (int i = 0; i < count; ++i) {
            const int n = offset + i;
            add(b,
                "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) +
                    "." + std::to_string(n % 256),
                from + every * i);
        }
    }
};

// Runs a crowd through the policy as a listener does: accepts while it may
// (the rest wait in the system's queue, in order), places, closes, wakes at
// the moments it names, and ends handshakes at their deadlines.
class Simulation {
  public:
    static constexpr auto handshakeDeadline = 10s;
    static constexpr auto stepDeadline = 5s;

    Simulation(AdmissionPolicy::Limits limits, Crowd crowd)
        : policy_(limits), peers_(std::move(crowd.peers)) {}

    void run(Time until) {
        for (std::size_t i = 0; i < peers_.size(); ++i)
            at(peers_[i].arrives, Event::arrive, i);
        while (!events_.empty() && events_.top().when <= until) {
            const auto event = events_.top();
            events_.pop();
            now_ = event.when;
            handle(event);
            drainBacklog();
            if (event.kind == Event::wake && wakeAt_ == now_)
                wakeAt_.reset();
            // One wake pending at a time, at the earliest moment named.
            const auto next = policy_.nextCheck(now_);
            if (next && *next > now_ && (!wakeAt_ || *next < *wakeAt_)) {
                wakeAt_ = next;
                at(*next, Event::wake, 0);
            }
        }
    }

    const std::vector<Peer>& peers() const { return peers_; }
    std::size_t mostWaiting() const { return mostWaiting_; }

  private:
    enum class Event { arrive, message, deadline, wake };
    struct Scheduled {
        Time when;
        std::uint64_t order;
        Event kind;
        std::size_t peer;
        int sent;  // the message or deadline belongs to this step
        bool operator>(const Scheduled& o) const {
            return std::tie(when, order) > std::tie(o.when, o.order);
        }
    };

    void at(Time when, Event kind, std::size_t peer, int sent = 0) {
        events_.push(Scheduled{when, order_++, kind, peer, sent});
    }

    bool speaksFirst(const Peer& p) const {
        return p.behaviour != Behaviour::silent && p.behaviour != Behaviour::trickle;
    }

    int messagesSent(const Peer& p) const {
        switch (p.behaviour) {
            case Behaviour::honest:
                return p.messages;
            case Behaviour::silent:
            case Behaviour::trickle:
                return 0;
            case Behaviour::stallAfterOne:
                return 1;
            case Behaviour::stallLater:
            case Behaviour::cancels:
                return 2;
        }
        return 0;
    }

    void handle(const Scheduled& e) {
        Peer& p = peers_[e.peer];
        switch (e.kind) {
            case Event::arrive:
                if (!backlog_.empty() || !policy_.mayAccept(now_))
                    backlog_.push_back(e.peer);
                else
                    accept(e.peer);
                return;
            case Event::message:
                if (p.closed || p.done || !p.placed)
                    return;
                p.sent = e.sent;
                if (p.sent >= p.messages && p.behaviour == Behaviour::honest) {
                    p.done = now_;  // its handshake is over: out of admission
                    policy_.leave(e.peer);
                } else if (p.behaviour == Behaviour::cancels && p.sent >= 2) {
                    p.closed = true;  // an orderly end, before its offer
                    policy_.leave(e.peer);
                } else {
                    policy_.progress(e.peer, now_);
                    at(now_ + stepDeadline, Event::deadline, e.peer, p.sent);
                }
                if (p.sent < messagesSent(p))
                    at(now_ + p.roundTrip, Event::message, e.peer, p.sent + 1);
                break;
            case Event::deadline:
                // Step deadlines belong to their step; the whole one (-1) always.
                if (p.closed || p.done || !p.placed || (e.sent >= 0 && e.sent != p.sent))
                    return;
                p.closed = true;
                policy_.leave(e.peer);
                break;
            case Event::wake:
                break;
        }
        apply(policy_.serve(now_));
    }

    void accept(std::size_t index) {
        apply(policy_.arrive(index, peers_[index].address, speaksFirst(peers_[index]), now_));
        mostWaiting_ = std::max(mostWaiting_, policy_.waitingCount());
    }

    void drainBacklog() {
        while (!backlog_.empty() && policy_.mayAccept(now_)) {
            const auto index = backlog_.front();
            backlog_.pop_front();
            accept(index);
        }
    }

    void apply(const std::vector<Action>& actions) {
        for (const auto& a : actions) {
            Peer& p = peers_[a.id];
            if (a.kind == Kind::place) {
                p.placed = now_;
                at(now_ + handshakeDeadline, Event::deadline, a.id, -1);
                // Its first message, if it sends one, is read at once.
                if (speaksFirst(p))
                    at(now_, Event::message, a.id, 1);
                else
                    at(now_ + stepDeadline, Event::deadline, a.id, 0);
            } else {
                p.closed = true;
            }
        }
    }

    AdmissionPolicy policy_;
    std::vector<Peer> peers_;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> events_;
    std::deque<std::size_t> backlog_;
    std::uint64_t order_ = 0;
    Time now_ = t0;
    std::optional<Time> wakeAt_;
    std::size_t mostWaiting_ = 0;
};

struct CrowdRow {
    const char* name;
    Crowd (*build)();
};

// Honest phones arrive among the strangers at these offsets.
void phones(Crowd& c, std::initializer_list<std::chrono::milliseconds> at,
            std::chrono::milliseconds roundTrip = 50ms, const std::string& address = "10.0.0.2") {
    for (const auto offset : at)
        c.add(Behaviour::honest, address, t0 + offset, roundTrip, 6);
}

const CrowdRow crowdRows[] = {
    {"stalled first messages, 300 at once before the phone",
     [] {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 300, t0, 0us);
         phones(c, {5ms, 2s});
         return c;
     }},
    {"130 stalled just after the phone",
     [] {
         Crowd c;
         phones(c, {0ms});
         c.strangers(Behaviour::stallAfterOne, 130, t0 + 1ms, 10us);
         return c;
     }},
    {"silent links, 400 renewed every second for 30 s",
     [] {
         Crowd c;
         for (int wave = 0; wave < 30; ++wave)
             c.strangers(Behaviour::silent, 400, t0 + 1s * wave, 2500us, 400 * wave);
         phones(c, {500ms, 7s, 15s, 29s}, 300ms);
         return c;
     }},
    {"trickling a byte every 0.85 s, 256 of them, phones throughout",
     [] {
         Crowd c;
         c.strangers(Behaviour::trickle, 256, t0, 1ms);
         phones(c, {100ms, 3s, 9s});
         return c;
     }},
    {"paused holders, 64, then a one-file sender",
     [] {
         Crowd c;
         c.strangers(Behaviour::stallLater, 64, t0, 100us);
         phones(c, {1s, 1500ms});
         return c;
     }},
    {"19 stalled ClientHellos a second for a minute, slow phones every 5 s",
     [] {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 19 * 60, t0, 52632us);
         for (int i = 0; i < 12; ++i)
             c.add(Behaviour::honest, "10.0.0.2", t0 + 5s * i + 1s, 600ms, 4);
         return c;
     }},
    {"a retry right after a cancel, beside a churning crowd",
     [] {
         Crowd c;
         c.strangers(Behaviour::stallAfterOne, 600, t0, 20ms);
         for (int i = 0; i < 5; ++i) {
             c.add(Behaviour::cancels, "10.0.0.2", t0 + 2s * i + 1s);
             c.add(Behaviour::honest, "10.0.0.2", t0 + 2s * i + 1300ms, 50ms, 6);
         }
         return c;
     }},
    {"an address shared with 8 silent links",
     [] {
         Crowd c;
         for (int i = 0; i < 8; ++i)
             c.add(Behaviour::silent, "10.0.0.2", t0 + 1ms * i);
         phones(c, {20ms, 300ms, 2s});
         return c;
     }},
    {"one address flooding 5,000 stalled links at once",
     [] {
         Crowd c;
         for (int i = 0; i < 5000; ++i)
             c.add(Behaviour::stallAfterOne, "10.9.9.9", t0 + 10us * i);
         phones(c, {10ms, 3s});
         return c;
     }},
    {"a burst of every kind from one-time addresses, then a minute of them",
     [] {
         Crowd c;
         int n = 0;
         for (const auto kind : {Behaviour::silent, Behaviour::trickle, Behaviour::stallAfterOne,
                                 Behaviour::stallLater}) {
             c.strangers(kind, 100, t0, 100us, n);
             c.strangers(kind, 900, t0 + 1s, 66ms, n + 100);
             n += 1000;
         }
         phones(c, {200ms, 800ms, 20s, 45s}, 600ms);
         return c;
     }},
};

class AdmissionCrowds : public ::testing::TestWithParam<CrowdRow> {};

TEST_P(AdmissionCrowds, EveryHonestPeerGetsThroughInTime) {
    const auto& row = GetParam();
    Simulation simulation(AdmissionPolicy::Limits{}, row.build());
    simulation.run(t0 + 10min);
    int honest = 0;
    std::string times;
    for (const auto& p : simulation.peers()) {
        if (p.behaviour != Behaviour::honest)
            continue;
        ++honest;
        if (!p.done) {
            ADD_FAILURE()
                << row.name << ": the phone arriving at +"
                << std::chrono::duration_cast<std::chrono::milliseconds>(p.arrives - t0).count()
                << " ms was " << (p.placed ? "closed after its place" : "never placed");
            continue;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(*p.done - p.arrives);
        const auto handshake =
            std::chrono::duration_cast<std::chrono::milliseconds>(*p.done - *p.placed);
        times += " " + std::to_string(took.count()) + "ms";
        EXPECT_LE(took, 15s) << row.name;
        EXPECT_LE(handshake, 5s) << row.name;
    }
    std::printf("[ crowd ] %s: %d honest tries, times%s; most waiting %zu\n", row.name, honest,
                times.c_str(), simulation.mostWaiting());
    EXPECT_GT(honest, 0);
    EXPECT_LE(simulation.mostWaiting(), AdmissionPolicy::Limits{}.waitingLine);
}

INSTANTIATE_TEST_SUITE_P(Rows, AdmissionCrowds, ::testing::ValuesIn(crowdRows),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

}  // namespace
}  // namespace quorveline
