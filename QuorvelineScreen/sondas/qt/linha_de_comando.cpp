/*
 * Turns a probe's command line into a coroutine and runs it beside Qt's event loop. rodarSonda()
 * settles the arguments first, then the X server, and only then lets rodarComQt() build the
 * QApplication. The coroutine runs on Asio's workers while the calling thread sits in exec(). Its
 * status comes back through a call queued to Qt, which ends the loop, and the workers are joined
 * before the status is returned.
 */
#include "QuorvelineScreen/sondas/qt/linha_de_comando.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <QtWidgets/QApplication>

#include "QuorvelineScreen/sondas/qt/sondas.h"
#include "QuorvelineScreen/sondas/qt/x11_da_sonda.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"

namespace quorveline::SondasDeTela {

namespace {

int usoDaSonda() {
    std::fputs(
        "uso: quorveline-sondas display LARGURA ALTURA HZ [cortesia] "
        "(lados de 2 a 8192; 0 < hz <= 1000)\n"
        "     quorveline-sondas toque\n"
        "     quorveline-sondas displays\n",
        stderr);
    return 2;
}

// The end pointer must reach the end of the text, so "1920x" is refused although its digits parse;
// an empty text fails with an error code.
std::optional<std::int64_t> lado(const std::string& t) {
    std::int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < 2 || v > 8192)
        return std::nullopt;
    return v;
}

std::optional<double> taxa(const std::string& t) {
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars accepts "nan" and "inf", and a NaN would slip past both range comparisons, so
    // isfinite() has to come before them.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v) || v <= 0 ||
        v > 1000)
        return std::nullopt;
    return v;
}

// Runs the probe on two worker threads while Qt runs on this one; the
// answer ends Qt's loop.
int rodarComQt(int& argc, char** argv, std::function<asio::awaitable<std::int32_t>()> sonda) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    asio::io_context io;
    // Without the guard a worker could find the context empty and return from run() before the
    // coroutine is spawned.
    auto trabalho = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    // The strand keeps the coroutine's steps from overlapping although two threads serve the
    // context.
    asio::co_spawn(asio::make_strand(io), sonda(),
                   [](std::exception_ptr erro, std::int32_t status) {
                       if (erro) {
                           try {
                               std::rethrow_exception(erro);
                           } catch (const std::exception& e) {
                               emitir(std::string("sonda FALHOU: ") + e.what());
                           }
                           status = statusFalhou;
                       }
                       // This handler runs on a worker and may finish before exec() has started. A
                       // queued call waits for the loop, where a direct exit() that early would be
                       // lost.
                       QMetaObject::invokeMethod(
                           QCoreApplication::instance(),
                           [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
                   });
    const int status = QApplication::exec();
    trabalho.reset();
    // Drops whatever is still pending, so a leftover timer cannot hold up the joins; both threads
    // must end before the context they use is destroyed.
    io.stop();
    for (auto& t : threads)
        t.join();
    return status;
}

}  // namespace

std::optional<int> rodarSonda(int& argc, char** argv, const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "display" && args[0] != "toque" && args[0] != "displays"))
        return std::nullopt;
    std::function<asio::awaitable<std::int32_t>()> sonda;
    if (args[0] == "display") {
        if (args.size() != 4 && args.size() != 5)
            return usoDaSonda();
        const auto l = lado(args[1]);
        const auto a = lado(args[2]);
        const auto hz = taxa(args[3]);
        if (!l || !a || !hz || (args.size() == 5 && args[4] != "cortesia"))
            return usoDaSonda();
        const bool cortesia = args.size() == 5;
        // The values are copied into the lambda because the parsed optionals are gone by the time
        // it runs.
        sonda = [l = *l, a = *a, hz = *hz, cortesia] { return sondaDisplay(l, a, hz, cortesia); };
    } else if (args[0] == "toque") {
        if (args.size() != 1)
            return usoDaSonda();
        sonda = [] { return sondaToque(); };
    } else {
        if (args.size() != 1)
            return usoDaSonda();
        sonda = []() -> asio::awaitable<std::int32_t> {
            listarDisplays();
            consultarTelasComoOApp();
            const auto motivo = motivoParaNaoCriar();
            emitir("sonda motivo-para-nao-criar=" + motivo.value_or("nenhum"));
            co_return statusOk;
        };
    }
    // QApplication aborts the process when it cannot reach a display, so this is checked first to
    // end with a message and a status.
    if (!servidorXPresente()) {
        emitir("sonda FALHOU: sem servidor X em DISPLAY");
        return statusFalhou;
    }
    return rodarComQt(argc, argv, std::move(sonda));
}

}  // namespace quorveline::SondasDeTela
