/*
 * Replays pointer events on an X server as synthetic input. abrir hands out an object only after
 * the connection is open and the XTEST extension is confirmed, so postar can use both without
 * checking. Presses and releases are preceded by a motion to their point, and scroll distances
 * become wheel clicks whose remainder waits in Estado for the next event. That remainder has no
 * lock, so calls must not overlap.
 */
#include "QuorvelineScreen/touch/x11/destino_xtest.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdlib>

namespace quorveline {

struct DestinoXTest::Estado {
    Display* display = nullptr;
    // Scroll pixels not yet turned into a click, per axis; their size stays below
    // pixelsPorCliqueDaRoda.
    int restoY = 0;
    int restoX = 0;
};

namespace {

// X numbers the middle button 2 and the right one 3.
unsigned int botaoX(EventoDeMouse::Botao botao) {
    switch (botao) {
        case EventoDeMouse::Botao::esquerdo:
            return 1;
        case EventoDeMouse::Botao::direito:
            return 3;
        case EventoDeMouse::Botao::meio:
            return 2;
    }
    return 1;
}

void mover(Display* d, const Ponto& p) {
    // Screen -1 means the one the pointer is already on.
    XTestFakeMotionEvent(d, -1, static_cast<int>(std::lround(p.x)),
                         static_cast<int>(std::lround(p.y)), CurrentTime);
}

// Whole clicks of `pixels` plus what was left over; keeps the new remainder.
void girarRoda(Display* d, int pixels, int& resto, unsigned int positivo, unsigned int negativo) {
    const long total = static_cast<long>(resto) + pixels;
    const long cliques = total / DestinoXTest::pixelsPorCliqueDaRoda;
    // Division truncates towards zero and the remainder keeps the sign: 7 left over plus 8 makes
    // 15, one click with 5 kept, and -15 gives one click the other way with -5 kept.
    resto = static_cast<int>(total % DestinoXTest::pixelsPorCliqueDaRoda);
    const unsigned int botao = cliques > 0 ? positivo : negativo;
    for (long i = 0; i < std::labs(cliques); ++i) {
        XTestFakeButtonEvent(d, botao, True, CurrentTime);
        XTestFakeButtonEvent(d, botao, False, CurrentTime);
    }
}

}  // namespace

std::unique_ptr<DestinoXTest> DestinoXTest::abrir(const std::string& nome) {
    Display* d = abrirConexaoX11(nome.c_str());
    if (!d)
        return nullptr;
    int evento = 0, erro = 0, maior = 0, menor = 0;
    if (!XTestQueryExtension(d, &evento, &erro, &maior, &menor)) {
        // The connection has no owner yet, so it is closed by hand.
        fecharConexaoX11(d);
        return nullptr;
    }
    auto estado = std::make_unique<Estado>();
    estado->display = d;
    return std::unique_ptr<DestinoXTest>(new DestinoXTest(std::move(estado)));
}

DestinoXTest::DestinoXTest(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}

DestinoXTest::~DestinoXTest() {
    if (estado_ && estado_->display)
        fecharConexaoX11(estado_->display);
}

void DestinoXTest::postar(const EventoDeMouse& e) {
    Display* d = estado_->display;
    switch (e.tipo) {
        case EventoDeMouse::Tipo::mover:
        case EventoDeMouse::Tipo::arrastar:
            mover(d, e.ponto);
            break;
        case EventoDeMouse::Tipo::descer:
            mover(d, e.ponto);
            XTestFakeButtonEvent(d, botaoX(e.botao), True, CurrentTime);
            break;
        case EventoDeMouse::Tipo::subir:
            mover(d, e.ponto);
            XTestFakeButtonEvent(d, botaoX(e.botao), False, CurrentTime);
            break;
        case EventoDeMouse::Tipo::rolar:
            // Positive deltas scroll up and left, as wheel buttons 4 and 6.
            girarRoda(d, e.rolagemY, estado_->restoY, 4, 5);
            girarRoda(d, e.rolagemX, estado_->restoX, 6, 7);
            // The end of a gesture discards the remainder, so it cannot add to the next one.
            if (e.faseRolagem == 4 || e.faseMomento == 3)
                estado_->restoY = estado_->restoX = 0;
            break;
    }
    // Xlib buffers requests; without the flush the events could wait in the client.
    XFlush(d);
}

}  // namespace quorveline
