#include "QuorvelineApp/shell/fim_sem_servidor_x.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QThread>

// After Qt: Xlib defines Bool and Status as macros.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace quorveline::app {

namespace {

// Kept for the whole process and never destroyed: the handler may run while
// the process is already on its way out.
struct Estado {
    xcb_connection_t* conexao = nullptr;
    std::function<void()> encerrar;
    QtMessageHandler anterior = nullptr;
    std::atomic<bool> encerrando{false};
};

Estado* estado = nullptr;

void aoMensagem(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
    if (estado->anterior) {
        estado->anterior(tipo, contexto, texto);
    } else {
        const QByteArray linha = qFormatLogMessage(tipo, contexto, texto).toLocal8Bit();
        std::fprintf(stderr, "%s\n", linha.constData());
    }
    if (tipo == QtFatalMsg || QThread::currentThread() != qApp->thread() ||
        !xcb_connection_has_error(estado->conexao) || estado->encerrando.exchange(true))
        return;
    if (estado->encerrar)
        estado->encerrar();
    std::fflush(nullptr);
    std::_Exit(FimSemServidorX::kStatus);
}

}  // namespace

void FimSemServidorX::instalar(std::function<void()> encerrar) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (estado || !x11 || !x11->connection())
        return;
    estado = new Estado;
    estado->conexao = x11->connection();
    estado->encerrar = std::move(encerrar);
    estado->anterior = qInstallMessageHandler(aoMensagem);
    // Qt's own Xlib connection, when it has one, returns from a lost server
    // too, so the check above on the main thread is what ends the run.
    if (Display* d = x11->display())
        XSetIOErrorExitHandler(
            d, [](Display*, void*) {}, nullptr);
}

}  // namespace quorveline::app
