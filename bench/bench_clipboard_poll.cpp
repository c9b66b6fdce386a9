// An idle half-second clipboard poll tick next to its reference: the tick on a
// quiet clipboard reads only the change count, so it should cost about what an
// empty timer callback does (BM_EmptyTick, the reference; compare the two).
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "QuorvelineCore/clipboard/clipboard_do_mac.h"

namespace {

// A clipboard whose contents never change.
class QuietClipboard final : public quorveline::ClipboardDoSistema {
  public:
    std::int64_t changeCount() const override { return 7; }
    quorveline::LeituraDoPasteboard ler() const override {
        return quorveline::LeituraDoPasteboard::deTexto(std::string(100'000, 'x'));
    }
    bool escrever(const std::string&, bool) override { return false; }
};

void BM_EmptyTick(benchmark::State& state) {
    int ticks = 0;
    std::function<void()> tick = [&ticks] { benchmark::DoNotOptimize(++ticks); };
    for (auto _ : state)
        tick();
}
BENCHMARK(BM_EmptyTick);

void BM_IdlePollTick(benchmark::State& state) {
    QuietClipboard clipboard;
    quorveline::ClipboardDoMac policy(clipboard.changeCount());
    const std::vector<std::string> connected{"A", "B", "C"};
    const quorveline::ClipboardUniversal rules{true, {"B"}};
    std::function<void()> tick = [&] {
        benchmark::DoNotOptimize(policy.verificar(connected, rules, clipboard));
    };
    for (auto _ : state)
        tick();
}
BENCHMARK(BM_IdlePollTick);

}  // namespace
