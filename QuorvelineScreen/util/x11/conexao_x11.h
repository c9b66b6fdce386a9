#pragma once

// Xlib connections that outlive their X server. Left to itself, Xlib ends the
// whole process from whichever thread first notices that the server went
// (logout, a restarted server), racing the toolkit's own exit on the main
// thread. A connection opened here instead marks itself lost and returns to
// its caller, so the thread that used it can finish on its own.

#include <atomic>

typedef struct _XDisplay Display;

namespace quorveline {

// XOpenDisplay of `nome` ($DISPLAY when null or empty) with the handlers
// above; `perdida`, when given, turns true once the server is gone and must
// outlive the connection. Null without a server.
Display* abrirConexaoX11(const char* nome, std::atomic<bool>* perdida = nullptr);

// XCloseDisplay, except on a connection whose server went: closing one can
// block for good on the connection's own lock, so it is left as it is.
void fecharConexaoX11(Display* d);

// Puts back the process-wide handler that lets a lost connection return (a
// toolkit opening its own connection replaces it with one that exits).
// abrirConexaoX11 calls it each time.
void protegerConexoesX11();

}  // namespace quorveline
