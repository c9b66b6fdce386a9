/*
 * Carries one session from an acquired display to numbered video frames on the channel. A
 * coroutine prepares the display, announces the stream and installs the capture hooks last; images
 * then pass on the delivery queue through back-pressure checks into the encoder, whose results
 * come back to be numbered and sent. The first usable key frame moves the session from preparing
 * to transmitting. A periodic refresh step resends the last image when a key frame is owed or the
 * picture has gone quiet. trava_ guards the state shared between queues and is not recursive, so
 * calls that take it again, and those into the monitor, are made after releasing it.
 */
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineScreen/display/limites_do_display.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/session/sessao.h"
#include "QuorvelineScreen/session/telemetria.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline {

namespace {

// Built at first use, so logging does not depend on the order of static initialisation.
const Log& logDaTela() {
    static const Log log("dev.quorveline.mac", "screen");
    return log;
}

// How long a monitor that arrives after its session ended is kept for the
// tablet, by the same rule the host applies when a session ends.
std::optional<double> cortesiaPara(const std::optional<MotivoDeFim>& motivo) {
    // With no end reason recorded, the display gets the same 20 as an unlisted kind of end.
    if (!motivo)
        return 20.0;
    using K = MotivoDeFim::Kind;
    // A BYE is judged by its code: normal gives no value, paused gives 60 like a pause on the host
    // side, and other codes give 20. Disconnection, shutdown and failures give no value.
    switch (motivo->kind) {
        case K::byeRecebido:
            if (motivo->code == static_cast<std::uint8_t>(ScreenByeCode::normal))
                return std::nullopt;
            if (motivo->code == static_cast<std::uint8_t>(ScreenByeCode::paused))
                return 60.0;
            return 20.0;
        case K::desconectada:
        case K::encerramento:
        case K::falhaNoPreparo:
        case K::falhaNaCaptura:
            return std::nullopt;
        case K::pausaDoMac:
            return 60.0;
        default:
            return 20.0;
    }
}

}  // namespace

// Three frame periods of data at the nominal bit rate, but never under 131,072 bytes. At 40,000
// kbps and 60 fps that is 250,000 bytes; at 20,000 kbps it would be 125,000, so the minimum
// applies. An fps below 1 counts as 1, which avoids dividing by zero.
std::int64_t Sessao::limiteDeBytes(std::int64_t bitrateKbps, std::int64_t fps) {
    const double bytes = static_cast<double>(bitrateKbps) * 3 * 1000 * 0.125 /
                         static_cast<double>(std::max<std::int64_t>(fps, 1));
    if (!(bytes > static_cast<double>(limiteMinimoDeBytes)))
        return limiteMinimoDeBytes;
    return static_cast<std::int64_t>(bytes);
}

// A tenth of a second of frames, rounded up, and at least 4: 45 fps gives 5, 30 fps gives 4.
std::int64_t Sessao::limiteSemRetorno(std::int64_t fps) {
    const auto k = static_cast<std::int64_t>(std::ceil(static_cast<double>(fps) * 0.1));
    return std::max<std::int64_t>(4, k);
}

// Returns at once; the work runs on the session's executor. The coroutine takes pedido by value,
// so the caller's reference need not outlive this call.
void Sessao::transmitir(ScreenMode modo, const PedidoDeTela& pedido, std::int64_t numero,
                        std::shared_ptr<MonitorDoHost> monitor) {
    asio::co_spawn(tempo_->executor(), transmitirAsync(modo, pedido, numero, std::move(monitor)),
                   asio::detached);
}

asio::awaitable<void> Sessao::transmitirAsync(ScreenMode modo, PedidoDeTela pedido,
                                              std::int64_t numero,
                                              std::shared_ptr<MonitorDoHost> monitor) {
    // The strong reference keeps the session alive across the suspension below. Timers and monitor
    // hooks get the weak one, so none of them prolongs its life.
    auto self = shared_from_this();
    std::weak_ptr<Sessao> fraco = self;
    {
        std::lock_guard l(trava_);
        modo_ = modo;
        largura_ = pedido.chave.largura;
        altura_ = pedido.chave.altura;
        // Kept at 1 or more because the refresh period further down is one second divided by it.
        fps_ = std::max<std::int64_t>(pedido.chave.fps, 1);
        bitrate_ = pedido.bitrateKbps;
        numero_ = numero;
        monitor_ = monitor;
    }
    if (marcar(EstadoDaSessao::preparando) && p_.ganchos.mudouEstado)
        p_.ganchos.mudouEstado(self);
    enviarEstado(ScreenStateName::preparingDisplay, std::nullopt);
    // This deadline is never cancelled. It looks at the state when it fires and does nothing if
    // the session has already left preparando.
    tempo_->depois(Fila::timers, prazoDoPreparo, [fraco] {
        auto s = fraco.lock();
        if (s && s->estado() == EstadoDaSessao::preparando)
            s->encerrar({MotivoDeFim::Kind::falhaNoPreparo, 0, "preparando acima de 25 s"},
                        ScreenBye(ScreenByeCode::internalError, "preparando acima de 25 s"));
    });

    TelaAdquirida adquirida;
    std::optional<FalhaDeTela> falha;
    try {
        adquirida = co_await monitor->adquirir(pedido, id());
    } catch (const FalhaDeTela& f) {
        falha = f;
    }
    if (falha) {
        // Each failure ends the session with a matching BYE code, so the tablet can tell a refused
        // extend or a missing recording permission from an internal error. No display was acquired
        // here, so there is nothing to give back.
        switch (falha->kind()) {
            case FalhaDeTela::Kind::estenderIndisponivel:
                encerrar(MotivoDeFim::recusada(ScreenByeCode::extendUnavailable),
                         ScreenBye(ScreenByeCode::extendUnavailable, falha->description()));
                break;
            case FalhaDeTela::Kind::semPermissao:
                encerrar({MotivoDeFim::Kind::falhaNoPreparo, 0, falha->description()},
                         ScreenBye(ScreenByeCode::noScreenRecording, falha->description()));
                break;
            default:
                encerrar({MotivoDeFim::Kind::falhaNoPreparo, 0, falha->description()},
                         ScreenBye(ScreenByeCode::internalError, falha->description()));
                break;
        }
        co_return;
    }
    auto tela = adquirida.tela;

    // Gives the display back on early exits taken before it is stored in tela_. It locks trava_ to
    // read the end reason, so it must be called with the lock released.
    auto devolver = [&] {
        std::optional<MotivoDeFim> motivo;
        {
            std::lock_guard l(trava_);
            motivo = motivo_;
        }
        monitor->soltar(id(), cortesiaPara(motivo));
    };
    // The session may have ended while the acquisition was suspended, and at that point tela_ did
    // not yet hold this display, so it has to be returned here.
    if (estado() != EstadoDaSessao::preparando) {
        devolver();
        co_return;
    }
    const std::uint32_t displayID = tela->displayID().value_or(0);
    auto limites = amb_.limites ? amb_.limites(displayID) : LimitesDoDisplay::criar(displayID);
    // Only now that the session is known to be alive, so an ended one leaves no file.
    std::unique_ptr<ArquivoCSV> csv;
    if (p_.csvPorQuadro)
        csv = ArquivoCSV::criar(numero, amb_.pastaDoCsv);
    std::int64_t fps = 0;
    {
        std::lock_guard l(trava_);
        fps = fps_;
    }
    auto tempo = tempo_;
    // The clock closure holds the time source and not the session, so telemetry still works when a
    // pending write callback outlives the session.
    auto tel = std::make_shared<Telemetria>(fps, std::move(csv), relogio_,
                                            [tempo] { return tempo->agora(); });
    {
        std::unique_lock l(trava_);
        // Tested again under the same lock hold that stores the display and telemetry, so the
        // state cannot change under trava_ between the check and the stores.
        if (estado_ != EstadoDaSessao::preparando) {
            // Released first because devolver locks the same mutex and would deadlock.
            l.unlock();
            tel->fecharCSV();
            devolver();
            co_return;
        }
        tela_ = tela;
        limites_ = limites;
        conteudo_ = tela->conteudo();
        tel_ = tel;
        // Makes the first image handed to the encoder ask for a key frame.
        idrPendente_ = true;
    }
    if (amb_.vigiarReconfiguracao)
        limites->registrar();
    const auto prefixo = "sessao " + std::to_string(id());
    if (adquirida.reatada)
        Eventos::registrar(prefixo + " reatou a tela em cortesia (IDR no primeiro quadro)");

    // Sent before image delivery is installed, so the tablet is told codec, size and rate ahead of
    // any frame.
    ScreenSessionPayload sp;
    sp.proto = 1;
    sp.session = numero;
    sp.codec = ScreenCodec::h264;
    sp.mime = ScreenMime::avc;
    sp.width = largura_;
    sp.height = altura_;
    sp.fps = fps;
    sp.bitrateKbps = bitrate_;
    sp.mode = modo;
    sp.refresh = ScreenRefresh::idr;
    sp.content = tela->conteudo();
    sp.input = estadoDoToque();
    try {
        enviarItem(ScreenFrameType::json,
                   ControlMessage::encode(ScreenMessageType::session, sp, std::nullopt,
                                          std::chrono::system_clock::now()));
    } catch (const std::exception&) {
    }
    Eventos::registrar(
        prefixo + " n=" + std::to_string(numero) +
        " modo=" + (modo == ScreenMode::mirror ? "mirror" : "extend") +
        " tamanho=" + std::to_string(sp.width) + "x" + std::to_string(sp.height) +
        " fps=" + std::to_string(fps) + " bitrate_kbps=" + std::to_string(sp.bitrateKbps) +
        " content=" + std::to_string(sp.content.w) + "x" + std::to_string(sp.content.h));

    monitor->definirEventos(id(), [fraco](const EventoDaFonte& e) {
        if (auto s = fraco.lock())
            s->eventoDaFonte(e);
    });
    {
        std::unique_lock l(trava_);
        if (estado_ != EstadoDaSessao::preparando) {
            // The end may have detached the source before the closure above
            // went in; clearing again is harmless for a newer owner.
            l.unlock();
            monitor->definirEventos(id(), nullptr);
            co_return;
        }
        // Ticks once per frame period, 16,666,666 ns at 60 fps. It uses the delivery queue because
        // passoDeRefresco and entregar share fields that have no lock and rely on running there.
        timerRefresco_ = tempo_->repetir(Fila::entrega, 0, 1'000'000'000 / fps, [fraco] {
            if (auto s = fraco.lock())
                s->passoDeRefresco();
        });
    }
    auto tempoFraco = std::weak_ptr<TempoDaSessao>(tempo_);
    // Installed last, since images may start to arrive at once and entregar needs the display and
    // telemetry in place. The closure only hops to the delivery queue, where the unlocked delivery
    // fields may be touched.
    monitor->definirEntrega(id(), [fraco, tempoFraco](CaixaDeImagem imagem, std::int64_t tCap) {
        auto t = tempoFraco.lock();
        if (!t || fraco.expired())
            return;
        t->depois(Fila::entrega, 0, [fraco, imagem = std::move(imagem), tCap] {
            if (auto s = fraco.lock())
                s->entregar(imagem, tCap, true, false, false);
        });
    });
    // An end that ran between the previous check and the installation above could not have cleared
    // these hooks, so they are cleared here.
    if (estado() == EstadoDaSessao::encerrando) {
        monitor->definirEntrega(id(), nullptr);
        monitor->definirEventos(id(), nullptr);
    }
}

// Runs on the delivery queue and returns true only when the encoder took the image. novo marks a
// fresh capture as opposed to a repeat of the last one; forcar demands a key frame even if one is
// already in flight.
bool Sessao::entregar(CaixaDeImagem imagem, std::int64_t tCap, bool novo, bool forcar,
                      bool refresco) {
    std::shared_ptr<Codificando> cod;
    std::shared_ptr<Telemetria> tel;
    {
        std::lock_guard l(trava_);
        if (estado_ != EstadoDaSessao::preparando && estado_ != EstadoDaSessao::transmitindo)
            return false;
        if (tela_)
            cod = tela_->codificador();
        tel = tel_;
    }
    if (!cod || !tel)
        return false;
    const auto agora = tempo_->agora();
    if (novo) {
        // Remembered before the drop test, so that an image lost to back-pressure can still reach
        // the tablet through a later refresh. Clearing refrescado_ arms that refresh.
        ultimaImagem_ = imagem;
        tUltimoQuadroNovo_ = agora;
        refrescado_ = false;
        if (deveDescartar(*tel)) {
            tel->contarDescRede(tCap);
            return false;
        }
    } else if (deveDescartar(*tel)) {
        // A dropped repeat is not counted, because no captured frame was lost.
        return false;
    }
    // Keeps encoder timestamps strictly rising, by at least 1000 ns. A refresh is stamped with the
    // current time, so a later capture may carry an older tCap: after 5,000,000, a tCap of
    // 4,999,500 becomes 5,001,000.
    const auto pts = std::max(tCap, ultimoTCapEntregue_ + 1000);
    bool key = false;
    {
        std::lock_guard l(trava_);
        if (forcar || (idrPendente_ && !idrEmVoo_)) {
            // Set before calling the encoder, since its result callback may clear the flag before
            // codificar returns.
            idrEmVoo_ = true;
            key = true;
        }
    }
    std::weak_ptr<Sessao> fraco = weak_from_this();
    const bool aceito =
        cod->codificar(imagem, pts, key, refresco, [fraco](ResultadoDaCodificacao r) {
            if (auto s = fraco.lock())
                s->aoCodificar(r);
        });
    // Undoes the in-flight mark, otherwise pending key frames would wait for a result that never
    // comes. The delivery times stay unchanged, so a later tick can try again.
    if (!aceito) {
        if (key) {
            std::lock_guard l(trava_);
            idrEmVoo_ = false;
        }
        if (novo)
            tel->contarDescVT(tCap);
        return false;
    }
    ultimoTCapEntregue_ = pts;
    tUltimaEntrega_ = agora;
    return true;
}

// Two signs of a slow link: too many bytes queued in the channel, or too many frames without an
// answer. Both must exceed their limit, not just reach it. Takes trava_, so callers must not hold
// it.
bool Sessao::deveDescartar(Telemetria& tel) {
    std::int64_t bitrate = 0, fps = 0;
    {
        std::lock_guard l(trava_);
        bitrate = bitrate_;
        fps = fps_;
    }
    if (p_.canal->bytesEmTransito() > limiteDeBytes(bitrate, fps))
        return true;
    return tel.semRetorno() > limiteSemRetorno(fps);
}

// Handles the three encoder outcomes: a frame, a discard or an error. Results that arrive after
// the session began closing are ignored.
void Sessao::aoCodificar(const ResultadoDaCodificacao& resultado) {
    if (estado() == EstadoDaSessao::encerrando)
        return;
    if (const auto* q = std::get_if<QuadroCodificado>(&resultado.valor)) {
        if (q->acaoSPS)
            Eventos::registrar("sps acao=" + *q->acaoSPS);
        bool pular = false;
        bool primeiro = false;
        std::uint32_t frameId = 0;
        std::shared_ptr<Telemetria> tel;
        {
            std::lock_guard l(trava_);
            if (estado_ != EstadoDaSessao::preparando && estado_ != EstadoDaSessao::transmitindo) {
                pular = true;
            } else if (q->key) {
                // Ids start at 0 on a key frame and have no gaps, because skipped frames take
                // none. Any key frame settles the pending request, forced or not.
                frameId = proximoFrameId_++;
                idrPendente_ = false;
            } else if (proximoFrameId_ == 0) {
                // No key frame has been sent yet, so the tablet could not decode this one.
                pular = true;
            } else {
                frameId = proximoFrameId_++;
            }
            // Cleared even for a skipped frame. If a forced frame comes back without being a key,
            // idrPendente_ stays set and another is requested.
            if (q->forcado)
                idrEmVoo_ = false;
            if (!pular && estado_ == EstadoDaSessao::preparando) {
                estado_ = EstadoDaSessao::transmitindo;
                tInicioTransmissao_ = tempo_->agora();
                primeiro = true;
            }
            tel = tel_;
        }
        if (pular || !tel)
            return;
        const std::uint16_t flags =
            (q->key ? ScreenFrameFlag::key : 0) | (q->refresco ? ScreenFrameFlag::refresh : 0);
        // Recorded before sending, because the write callback below refers to the same frameId.
        tel->registrarCodificado(frameId, q->tCap, q->tCod, static_cast<std::int64_t>(q->au.size()),
                                 flags);
        // Goes ahead of its frame, as the decoder needs the configuration first.
        if (q->config)
            enviarItem(ScreenFrameType::codecConfig, *q->config);
        ScreenFrameHeader h;
        h.frameId = frameId;
        h.flags = flags;
        h.tCap = q->tCap;
        h.tCod = q->tCod;
        enviarItem(ScreenFrameType::frame, h.encode(q->au),
                   [tel, frameId](std::int64_t tEnv) { tel->registrarEscrito(frameId, tEnv); });
        if (primeiro)
            comecouATransmitir(tel);
        return;
    }
    if (const auto* d = std::get_if<ResultadoDaCodificacao::Descartado>(&resultado.valor)) {
        std::shared_ptr<Telemetria> tel;
        {
            std::lock_guard l(trava_);
            // idrPendente_ is left alone, so a key frame still owed is asked for again by the next
            // image or refresh tick.
            if (d->forcado)
                idrEmVoo_ = false;
            tel = tel_;
        }
        if (tel)
            tel->contarDescVT(d->tCap);
        return;
    }
    const auto& erro = std::get<ResultadoDaCodificacao::Erro>(resultado.valor);
    encerrar({MotivoDeFim::Kind::falhaNoPreparo, 0, erro.texto},
             ScreenBye(ScreenByeCode::internalError, "erro no codificador"));
}

// Reached once per session, from the frame that changed the state, and called without trava_ held
// because it takes the lock itself.
void Sessao::comecouATransmitir(const std::shared_ptr<Telemetria>& tel) {
    Eventos::registrar("sessao " + std::to_string(id()) + " transmitindo");
    tel->iniciarSegundos();
    if (p_.ganchos.mudouEstado)
        p_.ganchos.mudouEstado(shared_from_this());
    atualizarEstado();
    if (!p_.permissoes || !p_.permissoes->tem(ScreenPermission::accessibility))
        if (p_.ganchos.precisaDePermissao)
            p_.ganchos.precisaDePermissao(ScreenPermission::accessibility);
    std::weak_ptr<Sessao> fraco = weak_from_this();
    std::lock_guard l(trava_);
    // The hooks above may have ended the session, so the one-second timer starts only if it is
    // still transmitting.
    if (estado_ == EstadoDaSessao::transmitindo)
        timerSegundo_ = tempo_->repetir(Fila::timers, 1'000'000'000, 1'000'000'000, [fraco] {
            if (auto s = fraco.lock())
                s->porSegundo();
        });
}

// Runs every frame period on the delivery queue. An owed key frame takes priority over the
// quiet-picture refresh, and both resend the last image.
void Sessao::passoDeRefresco() {
    if (!ultimaImagem_)
        return;
    bool devido = false;
    EstadoDaSessao estado;
    std::int64_t fps = 1;
    {
        std::lock_guard l(trava_);
        // Owed but not in flight, for example after the first image was dropped or the encoder
        // discarded it.
        devido = idrPendente_ && !idrEmVoo_;
        estado = estado_;
        fps = fps_;
    }
    if (estado == EstadoDaSessao::preparando && !devido)
        return;
    if (estado != EstadoDaSessao::preparando && estado != EstadoDaSessao::transmitindo)
        return;
    const auto agora = tempo_->agora();
    const auto intervalo = 1'000'000'000 / fps;
    // Waits a full frame period after the last accepted image, so retries do not exceed the frame
    // rate.
    if (devido && agora - tUltimaEntrega_ >= intervalo) {
        entregar(*ultimaImagem_, agora, false, true, true);
        return;
    }
    if (estado != EstadoDaSessao::transmitindo)
        return;
    // One refresh per quiet spell, at the first tick 150 ms or more after the last new image.
    // refrescado_ is set only on acceptance, so a refused refresh is retried on the next tick, and
    // a new image arms it again.
    if (!refrescado_ && agora - tUltimoQuadroNovo_ >= quietoAteRefresco) {
        if (entregar(*ultimaImagem_, agora, false, true, true))
            refrescado_ = true;
    }
}

void Sessao::porSegundo() {
    std::shared_ptr<Telemetria> tel;
    {
        std::lock_guard l(trava_);
        if (estado_ != EstadoDaSessao::transmitindo)
            return;
        tel = tel_;
    }
    if (tel)
        logDaTela().debug(tel->fecharSegundo());
    const auto entrada = estadoDoToque();
    bool mudou = false;
    {
        std::lock_guard l(trava_);
        // The first pass only stores a baseline, since there is no earlier value to compare. Later
        // a change in touch state, such as a permission being granted, makes the session update
        // what it reports.
        mudou = ultimoToqueVisto_ && *ultimoToqueVisto_ != entrada;
        ultimoToqueVisto_ = entrada;
    }
    if (mudou)
        atualizarEstado();
}

}  // namespace quorveline
