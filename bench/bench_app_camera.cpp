// The camera's figures, each beside a reference measured in the same run:
//  1. the sink's cost per frame (1080 × 2400 I420 turned a quarter, fitted into
//     1280 × 720 BGRA) next to ffmpeg -threads 1 doing the same transpose,
//     scale and pad; target ≤ 5 ms;
//  2. the relay's delay from the sink's send to a watcher's receipt, p50/p95,
//     next to a bare descriptor passed over a socketpair; target under one
//     frame (33 ms).
// Usage: bench_app_camera [quorveline-camera]

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineApp/camera/encaixe.h"
#include "QuorvelineApp/camera/provedor_local.h"
#include "QuorvelineApp/camera/sumidouro_da_camera.h"
#include "QuorvelineCore/camera/camera_buffer.h"
#include "QuorvelineCore/camera/camera_ids.h"

// Times a camera frame in two stages and prints both figures beside their references. main makes a
// temporary directory and runs the fit inside this process, then the relay if it knows a provider
// binary. The relay stage starts that binary as a child, connects a watcher to its socket, then
// pushes frames from a sink and takes the delay from the stamp in the relayed message. The
// directory holds the ffmpeg input and the child's socket, and is removed after both stages.
extern char** environ;

using namespace quorveline;
using namespace quorveline::app;
using Relogio = std::chrono::steady_clock;

namespace {

// CLOCK_MONOTONIC has one time base for the whole machine, so a stamp from another thread or
// process can be subtracted from this one.
std::uint64_t agoraNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: 300
// samples at p 0.95 give 0.95 × 299 = 284.05, so element 284. An empty list gives 0 before size()
// - 1 could wrap.
double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(p * (v.size() - 1))];
}

void custoDoEncaixe(const std::filesystem::path& pasta) {
    constexpr int w = 1080, h = 2400, n = 200;
    std::vector<std::uint8_t> y(w * h), u((w / 2) * (h / 2)), v(u.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<std::uint8_t>(i * 7);
    std::fill(u.begin(), u.end(), 90);
    std::fill(v.begin(), v.end(), 160);
    QuadroDeVideo q;
    q.largura = w;
    q.altura = h;
    q.planos = {y.data(), u.data(), v.data()};
    q.passos = {w, w / 2, w / 2};
    q.rotacao = 90;
    std::vector<std::uint8_t> saida(1280 * 720 * 4);
    Encaixe encaixe;
    // An untimed call first, so that first-call costs stay out of the average.
    encaixe.encaixar(q, saida.data(), 1280 * 4);
    const auto t0 = Relogio::now();
    for (int i = 0; i < n; ++i)
        encaixe.encaixar(q, saida.data(), 1280 * 4);
    const double nosso = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count() / n;

    // The same work by ffmpeg on one thread, per frame, from a file of n frames.
    const auto entrada = pasta / "in.yuv";
    {
        std::ofstream out(entrada, std::ios::binary);
        for (int i = 0; i < n; ++i) {
            out.write(reinterpret_cast<const char*>(y.data()), y.size());
            out.write(reinterpret_cast<const char*>(u.data()), u.size());
            out.write(reinterpret_cast<const char*>(v.data()), v.size());
        }
    }
    // A quarter turn makes the picture 2400 × 1080; at 1280 wide its height is 1080 × 1280 / 2400
    // = 576, and the 144 rows left split into 72 above and 72 below. These sizes are written out,
    // so a change of w or h has to be repeated here.
    const std::string cmd =
        "ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s 1080x2400 "
        "-i " +
        entrada.string() +
        " -vf transpose=1,scale=1280:576,pad=1280:720:0:72 -pix_fmt bgra -f rawvideo -y /dev/null";
    // The span also holds ffmpeg's start and its reading of the file, spread over the 200 frames.
    const auto t1 = Relogio::now();
    const int rc = std::system(cmd.c_str());
    const double ffmpeg =
        std::chrono::duration<double, std::milli>(Relogio::now() - t1).count() / n;
    std::printf("sink fit 1080x2400 I420 r90 -> 1280x720 BGRA: %.2f ms/frame (target <= 5)\n",
                nosso);
    if (rc == 0)
        std::printf(
            "  reference ffmpeg -threads 1 transpose,scale,pad: %.2f ms/frame; ratio %.2f\n",
            ffmpeg, nosso / ffmpeg);
    else
        std::printf("  reference ffmpeg unavailable (exit %d)\n", rc);
}

void atrasoDoRelay(const std::string& binario, const std::filesystem::path& pasta) {
    constexpr int n = 300;
    // The reference: a memfd passed over a socketpair and received by a thread.
    std::vector<double> base;
    {
        int par[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, par);
        auto fd = camera::criarMemfd("bench", 1280 * 720 * 4);
        std::thread leitor([&] {
            for (int i = 0; i < n; ++i) {
                camera::MensagemDaCamera m;
                camera::receberMensagem(par[1], m, true);
                base.push_back((agoraNs() - std::stoull(m.texto)) / 1e6);
                camera::enviarMensagem(par[1], "ok");
            }
        });
        // Waiting for each answer keeps one message in flight, so no queueing enters the delay.
        // The reader thread alone writes base, which is read after the join.
        for (int i = 0; i < n; ++i) {
            camera::enviarMensagem(par[0], std::to_string(agoraNs()), fd.get());
            camera::MensagemDaCamera ok;
            camera::receberMensagem(par[0], ok, true);
        }
        leitor.join();
        ::close(par[0]);
        ::close(par[1]);
    }

    // XDG_RUNTIME_DIR points the provider at a directory of this run, apart from the user's
    // session. It has to be set before the spawn, which hands environ to the child.
    const auto runtime = pasta / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string bin = binario;
    char* argv[] = {bin.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::printf("relay: cannot start %s\n", bin.c_str());
        return;
    }
    const auto socket = runtime / "quorveline" / "camera.sock";
    // The spawn returns before the child has made its socket; this waits up to 300 × 10 ms = 3 s
    // for the file.
    for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto watcher = camera::conectarAoProvedor(socket);
    camera::enviarMensagem(
        watcher.get(),
        nlohmann::json({{"op", "start"}, {"stream", camera::sourceStreamID().uppercased()}})
            .dump());
    SumidouroDaCamera sink(socket);
    std::vector<double> atrasos;
    if (sink.ligar("Quorveline (celular)")) {
        std::vector<std::uint8_t> y(1280 * 720, 100), u(640 * 360, 128), v(640 * 360, 128);
        QuadroDeVideo q;
        q.largura = 1280;
        q.altura = 720;
        q.planos = {y.data(), u.data(), v.data()};
        q.passos = {1280, 640, 640};
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < n; ++i) {
            sink.renderFrame(&q);
            // Up to the relayed frame (placeholders before the relay starts are skipped).
            for (;;) {
                camera::MensagemDaCamera m;
                // The 2 s limit is for one message. When it runs out, this frame leaves no sample
                // and the outer loop sends the next, so the count printed can be below 300.
                if (!receberComPrazo(watcher.get(), m, std::chrono::milliseconds(2000)))
                    break;
                const auto j = nlohmann::json::parse(m.texto, nullptr, false);
                if (!j.is_object() || j.value("op", "") != "frame")
                    continue;
                // Read before the release is sent, so the answer isn't counted. Placeholders are
                // released too, though they give no sample.
                const auto agora = agoraNs();
                camera::enviarMensagem(
                    watcher.get(),
                    nlohmann::json({{"op", "release"}, {"buffer", j["buffer"]}}).dump());
                if (!j.value("placeholder", false)) {
                    atrasos.push_back((agora - j["pts"].get<std::uint64_t>()) / 1e6);
                    break;
                }
            }
        }
        sink.desligar();
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // If the sink didn't connect, atrasos is empty and this line shows 0 ms over 0 frames.
    std::printf(
        "relay sink -> provider -> watcher: p50 %.3f ms, p95 %.3f ms over %zu frames "
        "(target < 33 ms)\n",
        percentil(atrasos, 0.5), percentil(atrasos, 0.95), atrasos.size());
    std::printf("  reference bare fd over a socketpair: p50 %.3f ms, p95 %.3f ms; ratio p50 %.1f\n",
                percentil(base, 0.5), percentil(base, 0.95),
                percentil(atrasos, 0.5) / std::max(percentil(base, 0.5), 1e-6));
}

}  // namespace

int main(int argc, char** argv) {
    // An argument wins over the path compiled in; with neither, the relay stage is skipped.
    std::string binario = argc > 1 ? argv[1] : "";
#ifdef QUORVELINE_CAMERA_BINARY
    if (binario.empty())
        binario = QUORVELINE_CAMERA_BINARY;
#endif
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char modelo[] = "/tmp/bench-camera-XXXXXX";
    const std::filesystem::path pasta = ::mkdtemp(modelo);
    custoDoEncaixe(pasta);
    if (!binario.empty())
        atrasoDoRelay(binario, pasta);
    std::filesystem::remove_all(pasta);
    return 0;
}
