// What one admission decision costs a listener under a crowd: 64 places all
// taken by connections too young to make way and 1,000 newcomers waiting, a
// newcomer arriving (and, for the next round, leaving) each iteration. The
// reference is the bookkeeping any listener does for a newcomer anyway: a
// connection's entry put into and taken out of a map of the same size. The
// second case has a place to give at each arrival: an old connection makes
// way, the newcomer at the head of the line moves in.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "QuorvelineCore/admission/admission_policy.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using Time = AdmissionPolicy::Time;

constexpr std::size_t places = 64;
constexpr std::size_t waiting = 1000;

std::string addressOf(std::size_t n) {
    return "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// Arrivals a 64th of the minimum age apart: once the places are full, at
// each arrival exactly one placed connection has passed the minimum.
constexpr auto apart = AdmissionPolicy::Limits{}.makeWayAfter / places;

// The places taken by connections that arrived `apart` from each other up
// to `now`, then the line filled at `now`.
AdmissionPolicy crowded(Time now) {
    AdmissionPolicy::Limits limits;
    limits.places = places;
    limits.waitingLine = waiting + 1;
    AdmissionPolicy policy(limits);
    for (std::size_t i = 0; i < places; ++i)
        policy.arrive(i, addressOf(i), {true, 300, {}}, now - apart * (places - 1 - i));
    for (std::size_t i = places; i < places + waiting; ++i)
        policy.arrive(i, addressOf(i), {i % 2 == 0, 300, {}}, now);
    return policy;
}

void decisionWithNoPlaceToGive(benchmark::State& state) {
    const Time now{std::chrono::hours{1}};
    AdmissionPolicy policy = crowded(now);
    std::size_t next = places + waiting;
    const std::string address = addressOf(next);
    for (auto _ : state) {
        benchmark::DoNotOptimize(policy.arrive(next, address, {true, 300, {}}, now + 10ms));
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
        // One placed connection passes the minimum: the head of the line
        // takes its place and the newcomer goes to the tail.
        now += apart;
        const auto actions = policy.arrive(next, addressOf(next), {next % 2 == 0, 300, {}}, now);
        placed += actions.size() / 2;
        ++next;
    }
    state.counters["placed per arrival"] =
        static_cast<double>(placed) / static_cast<double>(state.iterations());
}
BENCHMARK(decisionThatPlacesAWaiter);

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
