/*
 * Carries signals from handler context to the Qt loop through one pipe shared by the process. The
 * handler does just an async-signal-safe write, and a socket notifier wakes drain(), which emits
 * one quitRequested per byte.
 */
#include "QuorvelineApp/shell/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace quorveline::app {

namespace {

// [0] read by the loop, [1] written by the handler.
int gPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int signalNumber) {
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

bool installOnce() {
    static const bool installed = [] {
        // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends
        // the loop in drain().
        if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
               ::sigaction(SIGINT, &action, nullptr) == 0;
    }();
    return installed;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (!installOnce())
        return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
}

QuitSignals::~QuitSignals() = default;

void QuitSignals::drain() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(gPipe[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        // SIGTERM and SIGINT arriving together give two bytes, 15 and 2, and so two signals.
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT quitRequested(bytes[i]);
    }
}

}  // namespace quorveline::app
