/*
 * Checks that a virtual display can be made, comes online, is captured at the expected scale and
 * goes away again. Control runs straight down one coroutine that prints a line per step and polls
 * with short sleeps against deadlines. Once the display exists, each early failure leaves through
 * falhar, which releases it before answering. The capture is stopped before the display is
 * released, and the scales of its first frame decide the final word.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/regras_do_display.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/sondas/qt/sondas.h"
#include "QuorvelineScreen/sondas/qt/x11_da_sonda.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"
#include "QuorvelineScreen/util/dormir.h"
#include "QuorvelineScreen/util/numeros.h"

namespace quorveline::SondasDeTela {

namespace {

std::int64_t agoraNsDaSonda() {
    return MonotonicEngineClock().nanos();
}

// Whole milliseconds, rounded down: 1,999,999 ns prints as 1.
std::int64_t msDesde(std::int64_t t) {
    return (agoraNsDaSonda() - t) / 1'000'000;
}

// Takes a fresh list on each call, so it can be polled while the display comes up.
bool listadoNaSonda(std::uint32_t id) {
    const auto lista = displaysOnline();
    return std::find(lista.begin(), lista.end(), id) != lista.end();
}

std::string serialEmHex(std::uint32_t serial) {
    char texto[16];
    std::snprintf(texto, sizeof texto, "0x%08X", serial);
    return texto;
}

// The first frame's scales, written once by the capture's event handler.
struct PrimeiroQuadro {
    std::mutex trava;
    std::optional<std::pair<double, double>> escalas;
};

}  // namespace

asio::awaitable<std::int32_t> sondaDisplay(std::int64_t largura, std::int64_t altura, double hz,
                                           bool cortesia) {
    if (cortesia)
        co_return co_await sondaCortesia(largura, altura, hz);
    // Declared before the display, so on the returns below it is destroyed last and the pointer
    // goes back after the display has been released.
    const CursorGuardado cursor;

    PixelsDoDisplay pixels;
    try {
        pixels = pixelsDoDisplay(largura, altura);
    } catch (const FalhaDeTela& e) {
        emitir("sonda FALHOU: criacao: " + e.texto());
        co_return statusFalhou;
    }
    // The display may be made larger than requested while the stream keeps the requested size.
    // Only the widths are compared to notice this.
    if (pixels.largura != largura)
        emitir("sonda ampliado pixels=" + std::to_string(pixels.largura) + "x" +
               std::to_string(pixels.altura) + " fluxo=" + std::to_string(largura) + "x" +
               std::to_string(altura));

    const std::uint32_t serial = serialDaSonda();
    const std::int64_t t0 = agoraNsDaSonda();
    auto criado = DisplayVirtual::criar("Quorveline Screen – sonda", serial, pixels.largura,
                                        pixels.altura, hz, std::nullopt);
    if (const auto* erro = std::get_if<ErroDisplay>(&criado)) {
        emitir("sonda FALHOU: criacao: " + erro->texto);
        co_return statusFalhou;
    }
    const auto display = std::get<std::shared_ptr<DisplayVirtual>>(criado);
    const std::uint32_t id = display->displayID();
    const auto pl = display->pixelsL();
    const auto pa = display->pixelsA();
    // One pixel per point on X11: the points are the pixels.
    emitir("sonda criado id=" + std::to_string(id) + " pontos=" + std::to_string(pl) + "x" +
           std::to_string(pa) + " pixels=" + std::to_string(pl) + "x" + std::to_string(pa) +
           " hz=" + fCompacto(hz) + " serial=" + serialEmHex(serial) +
           " ms=" + std::to_string(msDesde(t0)));

    const std::int64_t t1 = agoraNsDaSonda();
    // 3 s in nanoseconds. The list is asked once more after the loop, so a display that appears
    // during the last sleep still counts.
    const std::int64_t prazoOnline = t1 + 3'000'000'000;
    while (!listadoNaSonda(id) && agoraNsDaSonda() < prazoOnline)
        co_await dormir(0.05);
    if (!listadoNaSonda(id))
        co_return co_await falhar(
            "display " + std::to_string(id) + " nao apareceu em CGGetOnlineDisplayList em 3 s",
            display);
    emitir("sonda online ms=" + std::to_string(msDesde(t1)) + " modo-atual=" + textoModoAtual(id) +
           " hz-real=" + hzDoModo(id));
    // The mode was printed when the display came online and is printed again after this second, so
    // a change in between shows as a difference between the two lines.
    co_await dormir(1.0);

    const auto escalaQt = escalaDaTelaQt(id);
    emitir("sonda nsscreen backingScaleFactor=" + (escalaQt ? fCompacto(*escalaQt) : "nil") +
           " modo-atual-apos-1s=" + textoModoAtual(id));

    // Stays "sem-sck" when MIT-SHM is absent. That word still ends in statusOk, because only
    // "nao-1x" changes the status.
    std::string resultado = "sem-sck";
    if (!mitShmPresente()) {
        emitir("aviso sem permissao de Gravacao de Tela: etapa do SCK pulada");
    } else {
        const std::int64_t t2 = agoraNsDaSonda();
        const auto achado = co_await buscarSCDisplay(id, 22.0, {});
        if (!achado)
            co_return co_await falhar(
                "display " + std::to_string(id) + " nao apareceu no SCShareableContent em 22 s",
                display);
        emitir("sonda sck ms=" + std::to_string(msDesde(t2)));

        // Shared with the event handler, so an event that arrives late still has somewhere valid
        // to write.
        auto primeiro = std::make_shared<PrimeiroQuadro>();
        // Captures at the stream's size, not the display's, with the rate rounded to a whole
        // number: 59.94 becomes 60.
        auto captura = CapturaSCK::criar(achado->valor, largura, altura,
                                         static_cast<std::int64_t>(std::lround(hz)), false);
        captura->definirEventos([primeiro](const EventoDaFonte& e) {
            if (e.kind != EventoDaFonte::Kind::primeiroQuadro)
                return;
            std::lock_guard lock(primeiro->trava);
            if (!primeiro->escalas)
                primeiro->escalas = std::pair{e.escala, e.conteudo};
        });
        // The images are dropped; the probe needs only the scales carried by the first-frame
        // event.
        captura->definirEntrega([](CaixaDeImagem, std::int64_t) {});
        // C++ does not allow co_await inside a catch handler, so the message is carried out and
        // the cleanup is awaited below.
        std::optional<std::string> erroDeInicio;
        try {
            co_await captura->iniciar();
        } catch (const std::exception& e) {
            erroDeInicio = e.what();
        }
        if (erroDeInicio) {
            co_await captura->parar();
            co_return co_await falhar("captura: " + *erroDeInicio, display);
        }
        // Copies the scales under the lock the handler writes under.
        const auto lerEscalas = [primeiro] {
            std::lock_guard lock(primeiro->trava);
            return primeiro->escalas;
        };
        const std::int64_t prazoQuadro = agoraNsDaSonda() + 5'000'000'000;
        while (!lerEscalas() && agoraNsDaSonda() < prazoQuadro)
            co_await dormir(0.05);
        // Stopped before the last read and before any release of the display. A frame that came
        // during the final sleep is still accepted.
        co_await captura->parar();
        const auto escalas = lerEscalas();
        if (!escalas)
            co_return co_await falhar("nenhum quadro do SCK em 5 s", display);
        emitir("captura escala=" + umaCasa(escalas->first) +
               " conteudo=" + fCompacto(escalas->second));
        // The display's width is the divisor: a 1280 stream on a 2560-pixel display should report
        // a content scale of 0.5.
        resultado = palavraDaEscala(escalas->first, escalas->second, largura, pl);
    }

    // A display that is not confirmed as removed fails the probe, even when the scale was right.
    const auto remocao = co_await display->liberar();
    if (remocao && remocao->removido) {
        emitir("sonda removido ms=" + std::to_string(remocao->ms) +
               " presente-apos=" + (displayDaSondaPresente() ? "sim" : "nao"));
        emitir("sonda ok resultado=" + resultado);
        co_return resultado == "nao-1x" ? statusNaoComoEsperado : statusOk;
    }
    emitir("sonda FALHOU: display " + std::to_string(id) +
           " ainda presente 2000 ms depois de liberar");
    co_return statusFalhou;
}

}  // namespace quorveline::SondasDeTela
