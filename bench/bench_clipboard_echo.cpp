// Cost of judging a clipboard text for echoes. Texts are cut at 1 MiB before
// any work, so an 8 MiB copy should cost what a 1 MiB one does.
#include <benchmark/benchmark.h>

#include <string>

#include "QuorvelineCore/clipboard/clipboard_echo.h"

namespace {

// Appends whole pieces past the size, then cuts to exactly `bytes`; the cut may split the two-byte
// combining accent of the decomposed form. Plain pieces are 21 bytes, so the first line break
// comes at 84 bytes (84 % 80 = 4).
std::string texto(std::size_t bytes, bool decomposto) {
    std::string s;
    s.reserve(bytes);
    while (s.size() < bytes) {
        s += decomposto ? "cafe\xCC\x81 " : "linha de texto comum ";
        if (s.size() % 80 < 20)
            s += "\n";
    }
    s.resize(bytes);
    return s;
}

void BM_Impressao(benchmark::State& state) {
    const auto t = texto(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(quorveline::ClipboardEcho::impressao(t));
    // Counts the full input, even what the 1 MiB cut drops, so compare sizes by time, not by bytes
    // per second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Impressao)
    ->ArgsProduct({{100'000, 1 << 20, 8 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Examinar(benchmark::State& state) {
    const auto t = texto(static_cast<std::size_t>(state.range(0)), false);
    quorveline::ClipboardEcho eco(1);
    // Recorded once, outside the timed loop, so the text examined is one already registered as
    // sent.
    eco.registrarEnviado(t, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(eco.examinar(t));
}
BENCHMARK(BM_Examinar)->Arg(500'000)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_JaEstaAqui(benchmark::State& state) {
    const auto t = texto(8 << 20, false);
    // A prefix of the 8 MiB text, so the received piece matches from its first byte.
    const auto recebido = t.substr(0, 262'144);
    for (auto _ : state)
        benchmark::DoNotOptimize(quorveline::ClipboardEcho::jaEstaAqui(recebido, t));
}
BENCHMARK(BM_JaEstaAqui)->Unit(benchmark::kMillisecond);

}  // namespace
