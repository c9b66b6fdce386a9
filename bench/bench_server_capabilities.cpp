// How long the main thread waits for a device's capabilities, with the
// server's strand idle (reference) and with the strand kept busy by long
// handlers, as while it streams a large transfer. Both figures are p99 in
// microseconds; their ratio shows whether the query waits for the strand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <thread>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {
namespace {

// Measures how long a capabilities query takes on a control server that is created but not
// started, with its strand idle or loaded. Both benchmarks go through medir, which keeps one
// Servidor for the program, optionally runs a load thread against it, and times each query on the
// calling thread. The samples are sorted into a p99 counter, apart from the mean time the
// benchmark library reports.
struct Servidor {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("quorveline-bench-" + newLowercaseUuid());
    CertificateIdentity identity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    std::shared_ptr<ControlServer> server;

    Servidor() {
        Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
        std::filesystem::create_directories(directory);
        auto trustStore = std::make_shared<TrustStore>(directory);
        // With two threads on the io_context, a handler that holds the strand still leaves a
        // thread for other work.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        ControlServer::Config config;
        config.displayName = "Bench";
        config.appVersion = "0";
        server = ControlServer::create(
            io.get_executor(), {identity, trustStore, nullptr, nullptr, nullptr, nullptr, nullptr},
            config);
        server->events().attach(inlinePoster(), [](const ControlServerEvent&) {});
    }
    ~Servidor() {
        // The threads must have left run() and been joined before the members go: destroying a
        // joinable std::thread ends the program, and the handlers use io.
        guard.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

void medir(benchmark::State& state, bool ocupado) {
    // Built on the first call and shared by both benchmarks, so key generation and start-up stay
    // out of the samples.
    static Servidor s;
    std::atomic<bool> parar{false};
    std::thread carga;
    if (ocupado) {
        // Handler after handler of 2 ms each, back to back on the strand.
        carga = std::thread([&] {
            while (!parar) {
                s.server->inspect([] {
                    const auto fim =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                    // Spins instead of sleeping, so the handler occupies its thread's processor
                    // for the whole 2 ms.
                    while (std::chrono::steady_clock::now() < fim) {
                    }
                    return 0;
                });
            }
        });
    }
    std::vector<double> amostras;
    for (auto _ : state) {
        const auto inicio = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.server->capabilities("aparelho"));
        amostras.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio)
                .count());
    }
    // The load thread refers to parar on this stack frame, so it has to be stopped and joined
    // before the function returns.
    parar = true;
    if (carga.joinable())
        carga.join();
    std::sort(amostras.begin(), amostras.end());
    // With 20000 iterations this is index 19800 of the sorted samples, which leaves 199 at or
    // above it.
    state.counters["p99_us"] = amostras[amostras.size() * 99 / 100];
}

void BM_CapacidadesComStrandParado(benchmark::State& state) {
    medir(state, false);
}
void BM_CapacidadesComStrandOcupado(benchmark::State& state) {
    medir(state, true);
}
BENCHMARK(BM_CapacidadesComStrandParado)->Iterations(20000);
BENCHMARK(BM_CapacidadesComStrandOcupado)->Iterations(20000);

}  // namespace
}  // namespace quorveline
