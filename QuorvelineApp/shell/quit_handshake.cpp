/*
 * Decides whether a quit can go ahead at once or must wait for the engine, and in the second case
 * runs shutdown and cable return as a chain of callbacks. The chain and a timer share one small
 * heap object that lets a single answer through. The engine is held by plain pointer, so it must
 * outlive the pending callbacks.
 */
#include "QuorvelineApp/shell/quit_handshake.h"

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QTimer>

namespace quorveline::app {

Agendar agendarNoLaco() {
    return [](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
}

TerminateReply respostaParaSair(QuitEngine* engine, std::function<void()> responder,
                                const Agendar& agendar,
                                const std::function<void(const std::string&)>& registrar) {
    if (!engine)
        return TerminateReply::terminateNow;
    engine->guardarRetomadas();
    const bool livre = engine->livre();
    // Counted before the shutdown starts; the later cable step uses this count and does not ask
    // again.
    const std::size_t cabos = engine->cabosTocados();
    if (livre && cabos == 0)
        return TerminateReply::terminateNow;

    std::string line = "screen saindo: ";
    line += livre ? "motor livre" : "encerrando o motor";
    if (cabos > 0)
        line += ", devolvendo " + std::to_string(cabos) + " aparelho(s) do cabo ao modo normal";
    if (registrar)
        registrar(line);

    // Whichever of the shutdown and the deadline ends first answers; the other
    // finds the answer given.
    struct Unica {
        // exchange() returns the old value, so the first caller gets false and answers, and later
        // ones get true and do nothing.
        std::atomic<bool> dada{false};
        std::function<void()> responder;
        void answer() {
            if (!dada.exchange(true) && responder)
                responder();
        }
    };
    auto unica = std::make_shared<Unica>();
    unica->responder = std::move(responder);

    auto devolver = [engine, cabos, unica] {
        if (cabos > 0)
            engine->devolverCabos([unica] { unica->answer(); });
        else
            unica->answer();
    };
    // A completion called at once runs the responder before terminateLater is returned, so callers
    // must accept that order.
    if (!livre)
        engine->encerrar(devolver);
    else
        devolver();
    agendar(kPrazoParaSair, [unica] { unica->answer(); });
    return TerminateReply::terminateLater;
}

}  // namespace quorveline::app
