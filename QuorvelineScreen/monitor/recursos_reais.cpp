/*
 * Opens the screen a session streams, either the main display fitted into the frame or a new
 * virtual display that is created, placed and captured. Both paths are coroutines that report
 * known failures as FalhaDeTela and end in a TelaReal, which owns what was opened. In extend mode
 * the order matters: hold the power assertion, let earlier removals settle, create the display,
 * wait until it is online, arrange it, find it for capture, then start capturing. A FalhaDeTela
 * along the way releases the display and then the assertion, the same order TelaReal::fechar
 * follows after stopping the capture and invalidating the encoder.
 */
#include "QuorvelineScreen/monitor/recursos_reais.h"

// GCC 12 pairs Asio's aligned coroutine-frame allocation with the wrong
// deallocation once the long opening coroutine is inlined; Asio frees with
// the matching function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/arranjo.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/monitor/assercao_de_energia.h"
#include "QuorvelineScreen/util/dormir.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline {

namespace {

std::int64_t agoraNs() {
    return MonotonicEngineClock().nanos();
}

// Turns the encoder's own error into FalhaDeTela, the type abrirEstendido catches, so a display
// that already exists by then is still released.
std::shared_ptr<CodificadorVT> criarCodificador(const PedidoDeTela& p) {
    try {
        return std::make_shared<CodificadorVT>(p.chave.largura, p.chave.altura, p.chave.fps,
                                               p.bitrateKbps);
    } catch (const ErroCodificador& e) {
        throw FalhaDeTela::codificador(e.texto());
    }
}

// Rethrows the stored exception to sort it by type. Callers keep an exception_ptr because C++
// forbids co_await inside a catch handler, so cleanup that suspends has to run after it. A missing
// permission stays a separate failure from the other capture errors, which carry only text.
FalhaDeTela falhaDaCaptura(std::exception_ptr erro) {
    try {
        std::rethrow_exception(erro);
    } catch (const ErroDeCaptura& e) {
        if (e.semPermissao())
            return FalhaDeTela::semPermissao();
        return FalhaDeTela::captura(e.texto());
    } catch (const std::exception& e) {
        return FalhaDeTela::captura(e.what());
    }
}

}  // namespace

// Pads to eight digits: 0x1A2B becomes 0x00001A2B. With the prefix and terminator that is 11
// bytes, within the 16 of the buffer.
std::string serialHex(std::uint32_t serial) {
    char texto[16];
    std::snprintf(texto, sizeof texto, "0x%08X", serial);
    return texto;
}

// The smaller of the two ratios makes both sides fit. A 1920x1080 source in a 2000x1200 frame
// gives s = min(1.111, 1.0417), so w = 2000, h = 1125 and the result is {0, 37, 2000, 1125}; the
// odd spare pixel falls below the picture.
ScreenRect retanguloEncaixado(double ow, double oh, std::int64_t largura, std::int64_t altura) {
    // Written as a negated comparison so that NaN is caught too; such a source gets the whole
    // frame.
    if (!(ow > 0) || !(oh > 0))
        return {0, 0, largura, altura};
    const double s = std::min(static_cast<double>(altura) / oh, static_cast<double>(largura) / ow);
    // Rounding must not push a side past the frame, hence the cap here; the floor of 1 below keeps
    // a very thin source from ending with an empty side.
    const auto w = std::min(static_cast<std::int64_t>(std::round(ow * s)), largura);
    const auto h = std::min(static_cast<std::int64_t>(std::round(oh * s)), altura);
    return {(largura - w) / 2, (altura - h) / 2, std::max<std::int64_t>(w, 1),
            std::max<std::int64_t>(h, 1)};
}

RecursosReais::RecursosReais(bool arranjoPermanente, bool lembrarArranjo,
                             std::shared_ptr<Defaults> memoria)
    : arranjoPermanente_(arranjoPermanente),
      lembrarArranjo_(lembrarArranjo),
      memoria_(std::move(memoria)) {}

// The request is taken by value and lives in this coroutine's frame. The two helpers hold only a
// reference to it, which stays valid because this frame awaits them to the end.
asio::awaitable<std::shared_ptr<TelaAberta>> RecursosReais::abrir(PedidoDeTela pedido) {
    if (pedido.chave.modo == ScreenMode::mirror)
        co_return co_await abrirEspelho(pedido);
    co_return co_await abrirEstendido(pedido);
}

asio::awaitable<std::shared_ptr<TelaAberta>> RecursosReais::abrirEspelho(const PedidoDeTela& p) {
    // Mirror mode takes no assertion and makes no display.
    const std::uint32_t principal = displayPrincipal();
    const Retangulo limites = limitesDoDisplay(principal);
    // Id 0 or empty bounds count as no main display. The test comes before the encoder and capture
    // exist, so there is nothing to undo.
    if (principal == 0 || limites.vazio())
        throw FalhaDeTela::captura("tela principal não encontrada no SCK");
    const ScreenRect conteudo =
        retanguloEncaixado(limites.largura, limites.altura, p.chave.largura, p.chave.altura);
    auto codificador = criarCodificador(p);
    auto captura = CapturaSCK::criar(
        {principal}, p.chave.largura, p.chave.altura, p.chave.fps, true,
        CapturaSCK::Area{static_cast<int>(conteudo.x), static_cast<int>(conteudo.y),
                         static_cast<int>(conteudo.w), static_cast<int>(conteudo.h)});
    captura->seguir(codificador->vez());
    std::exception_ptr erro;
    try {
        co_await captura->iniciar();
    } catch (...) {
        erro = std::current_exception();
    }
    // Handled outside the catch block. In this mode only the encoder needs invalidating before the
    // failure is thrown.
    if (erro) {
        codificador->invalidar();
        throw falhaDaCaptura(erro);
    }
    // The executor is awaited on its own: see abrirEstendido.
    auto executor = co_await asio::this_coro::executor;
    // The null display, assertion and memory are what mark a mirrored screen: displayID gives
    // nothing, aplicarPosicaoAgora returns at once and fechar skips the removal.
    co_return std::make_shared<TelaReal>(std::move(executor), nullptr, captura, codificador,
                                         conteudo, p.chave.deviceId, nullptr, nullptr);
}

asio::awaitable<std::shared_ptr<TelaAberta>> RecursosReais::abrirEstendido(const PedidoDeTela& p) {
    if (!virtualDisplayDisponivel())
        throw FalhaDeTela::estenderIndisponivel();
    // Held by this frame through all the waits below, so an exception that leaves the coroutine
    // also lets it go; on success it moves into the TelaReal.
    auto assercao = AssercaoDeEnergia::manterTelaAcordada();
    while (DisplayVirtual::remocoesEmCurso().ler() > 0)
        co_await dormir(0.05);
    // Read only after the loop above, so a removal that has just finished is counted.
    const std::int64_t ultima = DisplayVirtual::ultimaRemocaoNs().ler();
    // A new display waits until 1.5 s after the last removal. With a removal at 10.0 s and the
    // clock at 10.4 s, creation starts at about 11.5 s. A time of 0 means no removal was recorded
    // and skips the wait.
    const std::int64_t assentado = ultima + 1'500'000'000;
    while (ultima != 0 && agoraNs() < assentado)
        co_await dormir(0.05);

    // Declared outside the try so the cleanup further down can see how far the opening got.
    std::shared_ptr<DisplayVirtual> display;
    std::optional<FalhaDeTela> falha;
    std::shared_ptr<CodificadorVT> codificador;
    std::shared_ptr<CapturaSCK> captura;
    std::exception_ptr erroDaCaptura;
    try {
        // The display may be made larger than the stream. Creation uses these pixels, while the
        // capture and encoder keep the size in p.chave.
        const auto pixels = pixelsDoDisplay(p.chave.largura, p.chave.altura);
        if (pixels.largura != p.chave.largura)
            Eventos::registrar("display ampliado pixels=" + std::to_string(pixels.largura) + "x" +
                               std::to_string(pixels.altura) +
                               " fluxo=" + std::to_string(p.chave.largura) + "x" +
                               std::to_string(p.chave.altura));
        const std::string nome = nomeDoDisplay(p.modelo);
        const std::uint32_t serial = serialDoDisplay(p.chave.deviceId);
        std::optional<DisplayVirtual::Milimetros> mm;
        if (p.milimetros)
            mm = DisplayVirtual::Milimetros{p.milimetros->largura, p.milimetros->altura};
        using Criado = std::shared_ptr<DisplayVirtual>;
        // One serial gets up to two creations: first at the display's own rate, then, if that is
        // refused and the stream's rate differs, at the stream's. A 120 Hz display for a 60 fps
        // stream tries 120, then 60. The text returned is that of the last refusal. Capturing by
        // reference works because this frame awaits each attempt.
        const auto umaTentativa =
            [&](std::uint32_t s) -> asio::awaitable<std::variant<Criado, std::string>> {
            auto r =
                DisplayVirtual::criar(nome, s, pixels.largura, pixels.altura, p.hzDoDisplay, mm);
            if (std::holds_alternative<ErroDisplay>(r) &&
                static_cast<double>(p.chave.fps) != p.hzDoDisplay)
                r = DisplayVirtual::criar(nome, s, pixels.largura, pixels.altura,
                                          static_cast<double>(p.chave.fps), mm);
            if (auto* d = std::get_if<Criado>(&r))
                co_return *d;
            co_return std::get<ErroDisplay>(r).texto;
        };
        std::vector<std::uint32_t> seriais;
        seriais.push_back(serial);
        seriais.push_back(serialAlternativo(serial));
        auto criado = co_await criarComSerialAlternativo<Criado>(
            std::move(seriais), [](std::uint32_t s) { return displayOnline(s); },
            [](const std::string& l) { Eventos::registrar(l); }, umaTentativa);
        if (auto* texto = std::get_if<std::string>(&criado))
            throw FalhaDeTela::display(*texto);
        const auto& par = std::get<std::pair<Criado, std::uint32_t>>(criado);
        display = par.first;
        const std::uint32_t serialUsado = par.second;

        const std::int64_t t0 = agoraNs();
        // Creation succeeding does not mean the display is listed yet, so its id is polled every
        // 50 ms. The list is looked at before the deadline, so a display seen on the last pass
        // still counts.
        for (;;) {
            const auto lista = displaysOnline();
            if (std::find(lista.begin(), lista.end(), display->displayID()) != lista.end())
                break;
            if (agoraNs() - t0 >= 3'000'000'000)
                throw FalhaDeTela::display("não apareceu em 3 s");
            co_await dormir(0.05);
        }
        // One pixel per point: X11 has no doubled modes.
        Eventos::registrar(
            "display criado id=" + std::to_string(display->displayID()) +
            " pontos=" + std::to_string(display->pixelsL()) + "x" +
            std::to_string(display->pixelsA()) + " pixels=" + std::to_string(display->pixelsL()) +
            "x" + std::to_string(display->pixelsA()) + " serial=" + serialHex(serialUsado) +
            " ms=" + std::to_string(display->msCriacao() + (agoraNs() - t0) / 1'000'000) +
            " modo-atual=" + textoModoAtual(display->displayID()));

        const std::string chave = chaveDoArranjo(display->serial());
        const std::string lado(rawValue(p.posicao));
        // Arranging is skipped only when the stored side for this serial equals the requested one;
        // a null memory or remembering turned off always arranges.
        const bool lembrado = lembrarArranjo_ && memoria_ && memoria_->stringValue(chave) == lado;
        if (!lembrado) {
            const bool ok = co_await Arranjo::aplicar(*display, p.posicao, arranjoPermanente_);
            // Only a success is stored, so a failed arrangement is tried again at the next
            // opening. The failure itself does not stop this one.
            if (ok && lembrarArranjo_ && memoria_)
                memoria_->setString(chave, lado);
        }

        const std::int64_t t1 = agoraNs();
        const auto achado =
            co_await buscarSCDisplay(display->displayID(), 22.0, [] { return false; });
        if (!achado)
            throw FalhaDeTela::captura("display não apareceu no SCK em 22 s");
        Eventos::registrar("display visivel-no-sck ms=" +
                           std::to_string((agoraNs() - t1) / 1'000'000));

        // Made only once the display can be captured; up to here a failure has just the display
        // and the assertion to give back.
        codificador = criarCodificador(p);
        captura =
            CapturaSCK::criar(achado->valor, p.chave.largura, p.chave.altura, p.chave.fps, false);
        captura->seguir(codificador->vez());
    } catch (const FalhaDeTela& f) {
        // Copied out of the handler because releasing the display must be awaited.
        falha = f;
    }
    if (!falha) {
        try {
            co_await captura->iniciar();
        } catch (...) {
            erroDaCaptura = std::current_exception();
        }
        if (erroDaCaptura) {
            codificador->invalidar();
            falha = falhaDaCaptura(erroDaCaptura);
        }
    }
    if (falha) {
        // The assertion is dropped only after the display's release has finished.
        if (display)
            co_await display->liberar();
        assercao.reset();
        throw *falha;
    }
    // Awaited apart from the construction: GCC 12 mishandles the temporaries of
    // a full-expression holding a co_await (the conditional's copy of the
    // memory lost a reference, freeing it under its owner).
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Defaults> memoria = lembrarArranjo_ ? memoria_ : nullptr;
    co_return std::make_shared<TelaReal>(std::move(executor), display, captura, codificador,
                                         ScreenRect{0, 0, p.chave.largura, p.chave.altura},
                                         p.chave.deviceId, std::move(assercao), std::move(memoria));
}

TelaReal::TelaReal(asio::any_io_executor executor, std::shared_ptr<DisplayVirtual> display,
                   std::shared_ptr<CapturaSCK> captura, std::shared_ptr<CodificadorVT> codificador,
                   ScreenRect conteudo, std::string deviceId,
                   std::unique_ptr<AssercaoDeEnergia> assercao, std::shared_ptr<Defaults> memoria)
    : executor_(std::move(executor)),
      display_(std::move(display)),
      captura_(std::move(captura)),
      codificador_(std::move(codificador)),
      conteudo_(conteudo),
      deviceId_(std::move(deviceId)),
      assercao_(std::move(assercao)),
      memoria_(std::move(memoria)) {}

// Defined here, where AssercaoDeEnergia is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
TelaReal::~TelaReal() = default;

std::shared_ptr<FonteDeQuadros> TelaReal::fonte() const {
    return captura_;
}
std::shared_ptr<Codificando> TelaReal::codificador() const {
    return codificador_;
}

std::optional<std::uint32_t> TelaReal::displayID() const {
    if (!display_)
        return std::nullopt;
    return display_->displayID();
}

// Returns at once and reports no outcome. The captured self keeps the screen alive until the move
// has finished.
void TelaReal::aplicarPosicao(ScreenPlacement posicao) {
    asio::co_spawn(
        executor_,
        [self = shared_from_this(), posicao]() -> asio::awaitable<void> {
            co_await self->aplicarPosicaoAgora(posicao);
        },
        asio::detached);
}

asio::awaitable<void> TelaReal::aplicarPosicaoAgora(ScreenPlacement posicao) {
    if (!display_)
        co_return;
    // Passes true whatever arranjoPermanente was at opening. The side is stored under the key
    // abrirEstendido looks up, so the next opening with this serial can skip the arrangement.
    const bool ok = co_await Arranjo::aplicar(*display_, posicao, true);
    if (ok && memoria_)
        memoria_->setString(chaveDoArranjo(display_->serial()), rawValue(posicao));
}

// The capture is stopped before the encoder it follows is invalidated, and the display goes only
// when nothing captures it any more. An empty result from liberar logs nothing.
asio::awaitable<void> TelaReal::fechar() {
    co_await captura_->parar();
    codificador_->invalidar();
    if (display_) {
        if (const auto r = co_await display_->liberar()) {
            if (r->removido)
                Eventos::registrar("display removido id=" + std::to_string(display_->displayID()) +
                                   " ms=" + std::to_string(r->ms));
            else
                Eventos::registrar("display AVISO ainda presente apos " + std::to_string(r->ms) +
                                   " ms");
        }
    }
    // Moved out under the lock but destroyed after it is released, when this local goes out of
    // scope. A second call finds the member already null.
    std::unique_ptr<AssercaoDeEnergia> assercao;
    {
        std::lock_guard lock(trava_);
        assercao = std::move(assercao_);
    }
}

}  // namespace quorveline
