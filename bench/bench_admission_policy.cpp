// What one admission decision costs a listener under a crowd: every place
// (2,048) taken by connections too young to make way and 4,000 newcomers
// waiting, a newcomer arriving (and, for the next round, leaving) each
// iteration. The reference is the bookkeeping any listener does for a
// newcomer anyway: a connection's entry put into and taken out of a map of
// the same size. The second case has a place to give at each arrival: a
// stalled connection makes way, the newcomer at the head of the line moves
// in. The third is the cost of the bytes of a message on their way, told for
// a placed connection (the honest pace's measure), once per read.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "QuorvelineCore/admission/admission_policy.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using Time = AdmissionPolicy::Time;
using Arrival = AdmissionPolicy::Arrival;

constexpr std::size_t places = AdmissionPolicy::Limits{}.places;
constexpr std::size_t waiting = 4000;

std::string addressOf(std::size_t n) {
    return "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// Arrivals spaced so that, once the places are full, at each arrival exactly
// one placed connection has passed its allowance (known near: the system
// measured its round trip at a millisecond, and its first message came whole).
constexpr auto apart = AdmissionPolicy::Limits{}.makeWayAfter / places;
const Arrival whole{true, 300, std::chrono::milliseconds(1), {}};

// The places taken by connections that arrived `apart` from each other up
// to `now`, then the line filled at `now`.
AdmissionPolicy crowded(Time now) {
    AdmissionPolicy::Limits limits;
    limits.waitingLine = waiting + 1;
    AdmissionPolicy policy(limits);
    for (std::size_t i = 0; i < places; ++i) {
        const Time at = now - apart * (places - 1 - i);
        policy.arrive(i, addressOf(i), whole, at);
        policy.progress(i, at);
    }
    for (std::size_t i = places; i < places + waiting; ++i)
        policy.arrive(i, addressOf(i), Arrival{i % 2 == 0, 300, std::chrono::milliseconds(1), {}},
                      now);
    return policy;
}

void decisionWithNoPlaceToGive(benchmark::State& state) {
    const Time now{std::chrono::hours{1}};
    AdmissionPolicy policy = crowded(now);
    std::size_t next = places + waiting;
    const std::string address = addressOf(next);
    for (auto _ : state) {
        benchmark::DoNotOptimize(policy.arrive(next, address, whole, now + 10ms));
        policy.leave(next);
        ++next;
    }
}
BENCHMARK(decisionWithNoPlaceToGive);

void decisionThatPlacesAWaiter(benchmark::State& state) {
    Time now{std::chrono::hours{1}};
    AdmissionPolicy policy = crowded(now);
    std::size_t next = places + waiting;
    std::size_t placed = 0;
    for (auto _ : state) {
        // One placed connection passes its allowance: the head of the line
        // takes its place and the newcomer goes to the tail.
        now += apart;
        const auto actions = policy.arrive(next, addressOf(next), whole, now);
        for (const auto& action : actions) {
            if (action.kind == AdmissionPolicy::Action::Kind::place) {
                policy.progress(action.id, now);
                ++placed;
            }
        }
        ++next;
    }
    state.counters["placed per arrival"] =
        static_cast<double>(placed) / static_cast<double>(state.iterations());
}
BENCHMARK(decisionThatPlacesAWaiter);

void bytesOnTheirWay(benchmark::State& state) {
    const Time now{std::chrono::hours{1}};
    AdmissionPolicy policy = crowded(now);
    Time at = now;
    std::size_t id = 0;
    for (auto _ : state) {
        at += 1us;
        policy.heard(id, 1448, at);
        id = (id + 1) % places;
    }
}
BENCHMARK(bytesOnTheirWay);

void referenceMapEntry(benchmark::State& state) {
    std::map<std::size_t, std::string> connections;
    for (std::size_t i = 0; i < places + waiting; ++i)
        connections.emplace(i, addressOf(i));
    std::size_t next = places + waiting;
    const std::string address = addressOf(next);
    for (auto _ : state) {
        connections.emplace(next, address);
        benchmark::DoNotOptimize(connections.find(next));
        connections.erase(next);
        ++next;
    }
}
BENCHMARK(referenceMapEntry);

}  // namespace
}  // namespace quorveline
