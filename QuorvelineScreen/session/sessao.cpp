/*
 * Runs one tablet's session from the first frame to the end. Channel frames, timers and capture
 * events arrive through weak references and act on one state guarded by trava_; values are copied
 * under that lock and used after it is released, because the hooks and helpers called next may
 * take it again. A valid hello moves the session to autorizando and hands it to the host's hooks,
 * and marcarEstado lets the host advance it. While transmitting, atualizarEstado tells the tablet
 * what it can expect to see, retomarCaptura revives a failed capture and receberToque injects
 * touches. Endings go through encerrar, where the first caller wins.
 */
#include "QuorvelineScreen/session/sessao.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <charconv>
#include <cstdio>
#include <limits>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineScreen/display/limites_do_display.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/session/telemetria.h"
#include "QuorvelineScreen/util/numeros.h"

namespace quorveline {

namespace {

// No padding: 0x0A gives "a". Callers add the 0x prefix themselves.
std::string hex(std::uint8_t v) {
    char b[8];
    const auto r = std::to_chars(b, b + sizeof b, v, 16);
    return std::string(b, r.ptr);
}

// The first `max` characters of UTF-8 `texto` (a broken sequence counts as one).
std::string_view primeirosCaracteres(std::string_view texto, std::size_t max) {
    // Takes one byte, then the continuation bytes (10xxxxxx) after it, so the cut never splits a
    // valid character. For the bytes C3 A9 31 and max 1, i stops at 2 and keeps the whole accented
    // letter.
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < texto.size() && n < max) {
        ++i;
        while (i < texto.size() && (static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80)
            ++i;
        ++n;
    }
    return texto.substr(0, i);
}

}  // namespace

// The switch has no default: encerrando leaves by break, so a value outside the enumeration reads
// as "encerrando" too.
std::string_view nomeDoEstado(EstadoDaSessao e) {
    switch (e) {
        case EstadoDaSessao::aguardandoHello:
            return "aguardandoHello";
        case EstadoDaSessao::autorizando:
            return "autorizando";
        case EstadoDaSessao::aguardandoConsentimento:
            return "aguardandoConsentimento";
        case EstadoDaSessao::aguardandoPermissao:
            return "aguardandoPermissao";
        case EstadoDaSessao::preparando:
            return "preparando";
        case EstadoDaSessao::transmitindo:
            return "transmitindo";
        case EstadoDaSessao::encerrando:
            break;
    }
    return "encerrando";
}

// The result goes both into the log line at the end and into the session summary, so a change of
// wording shows in both. Only a bye and a refusal carry a code; the failure kinds carry text.
std::string textoDoMotivo(const MotivoDeFim& m) {
    using K = MotivoDeFim::Kind;
    switch (m.kind) {
        case K::byeRecebido:
            return "bye " + std::to_string(m.code);
        case K::erroLeitura:
            return "erro-leitura " + m.text;
        case K::protocolo:
            return "erro-protocolo " + m.text;
        case K::helloInvalido:
            return "hello-invalido " + m.text;
        case K::recusada:
            return "recusada " + std::to_string(m.code);
        case K::falhaNoPreparo:
            return "falha-preparo " + m.text;
        case K::falhaNaCaptura:
            return "falha-captura " + m.text;
        case K::eof:
            return "eof";
        case K::semTrafego:
            return "sem-trafego";
        case K::semHello:
            return "sem-hello";
        case K::substituida:
            return "substituida";
        case K::desconectada:
            return "desconectada";
        case K::reconectar:
            return "reconectar";
        case K::pausaDoMac:
            return "pausa-do-mac";
        case K::encerramento:
            break;
    }
    return "encerramento";
}

std::string linhaDoHello(std::int64_t id, const ScreenHelloPayload& h) {
    // The model is the tablet's own text: cut, then quotes, backslashes and
    // control characters escaped so it cannot end the quoted field or forge a line.
    std::string modelo;
    // The cut comes before the escaping, so the limit of 64 counts the tablet's characters and the
    // logged text may be longer. Tab"8 is logged as Tab\"8.
    for (char c : escapePeerText(primeirosCaracteres(h.model, 64))) {
        if (c == '"')
            modelo += "\\\"";
        else
            modelo += c;
    }
    return "sessao " + std::to_string(id) + " hello modelo=\"" + modelo +
           "\" tela=" + std::to_string(h.widthPx) + "x" + std::to_string(h.heightPx) +
           " hz=" + decimal(h.refreshHz, 1) +
           " modo=" + (h.mode == ScreenMode::mirror ? "mirror" : "extend") +
           " transporte=" + (h.transport == ScreenTransportName::usb ? "usb" : "wifi") +
           " sdk=" + std::to_string(h.sdk);
}

// The session must be owned by a shared_ptr, since iniciar, receberJSON and encerrar rely on
// weak_from_this or shared_from_this.
std::shared_ptr<Sessao> Sessao::criar(ParametrosDaSessao p, AmbienteDaSessao ambiente) {
    return std::shared_ptr<Sessao>(new Sessao(std::move(p), std::move(ambiente)));
}

Sessao::Sessao(ParametrosDaSessao p, AmbienteDaSessao ambiente)
    : p_(std::move(p)), amb_(std::move(ambiente)), tempo_(amb_.tempo) {}

// Covers a session dropped without encerrar, which would have emptied these pointers. No lock is
// needed, as nobody else can hold the session by now.
Sessao::~Sessao() {
    for (auto* t : {&timerPing_, &timerSegundo_, &timerRefresco_})
        if (*t)
            (*t)->cancelar();
}

// A snapshot: the state may change as soon as the lock is released. Code that must act on it
// atomically tests and writes under trava_ itself, as marcar does.
EstadoDaSessao Sessao::estado() const {
    std::lock_guard l(trava_);
    return estado_;
}

std::optional<ScreenHelloPayload> Sessao::hello() const {
    std::lock_guard l(trava_);
    return hello_;
}

std::optional<ScreenMode> Sessao::modo() const {
    std::lock_guard l(trava_);
    return modo_;
}

bool Sessao::autorizada() const {
    std::lock_guard l(trava_);
    return autorizada_;
}

void Sessao::iniciar() {
    // The channel and timers get weak references; strong ones could form a cycle through p_.canal
    // and keep the session alive for good.
    std::weak_ptr<Sessao> fraco = weak_from_this();
    p_.canal->iniciar(
        [fraco](const ScreenWireItem& item, std::int64_t t) {
            if (auto s = fraco.lock())
                s->receber(item, t);
        },
        [fraco](const FimDoCanal& fim) {
            if (auto s = fraco.lock())
                s->aoTerminarCanal(fim);
        });
    auto ping = tempo_->repetir(TempoDaSessao::Fila::timers, 0, periodoDoPing, [fraco] {
        if (auto s = fraco.lock())
            s->batida();
    });
    {
        // Under the lock because the channel is already running and its callbacks may reach
        // encerrar, which takes this pointer.
        std::lock_guard l(trava_);
        timerPing_ = ping;
    }
    // This timer is not cancelled when the hello arrives. It looks at the state when it fires and
    // does nothing once the session has moved on.
    tempo_->depois(TempoDaSessao::Fila::timers, prazoDoHello, [fraco] {
        auto s = fraco.lock();
        if (s && s->estado() == EstadoDaSessao::aguardandoHello)
            s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::semHello),
                        ScreenBye(ScreenByeCode::timeout, "sem screen.hello em 5 s"));
    });
}

// A payload outside the framing limits is logged and dropped; the session goes on.
void Sessao::enviarItem(std::uint8_t tipo, const Bytes& payload, CanalDeTela::AoEscrever ao) {
    try {
        p_.canal->enviar(tipo, payload, std::move(ao));
    } catch (const ScreenFramingError&) {
        Eventos::registrar("aviso quadro 0x" + hex(tipo) + " de " + std::to_string(payload.size()) +
                           " bytes fora dos limites");
    }
}

void Sessao::receber(const ScreenWireItem& item, std::int64_t t) {
    const auto* f = item.asFrame();
    if (!f)
        return;
    switch (f->type) {
        case ScreenFrameType::json:
            receberJSON(f->payload);
            return;
        // These three types travel only from host to tablet, so receiving one is a protocol error
        // that ends the session.
        case ScreenFrameType::codecConfig:
        case ScreenFrameType::frame:
        case ScreenFrameType::ping:
            encerrar({MotivoDeFim::Kind::protocolo, 0, "0x" + hex(f->type) + " vindo do tablet"},
                     ScreenBye(ScreenByeCode::protocolError, "mensagem fora de ordem"));
            return;
        case ScreenFrameType::frameStats: {
            ScreenFrameStats stats;
            try {
                // Statistics that cannot be decoded are dropped without ending the session; pong
                // and input frames are treated the same way.
                stats = ScreenFrameStats::decode(f->payload);
            } catch (const Error&) {
                return;
            }
            std::shared_ptr<Telemetria> tel;
            {
                std::lock_guard l(trava_);
                tel = tel_;
            }
            if (tel)
                tel->receberStats(stats);
            return;
        }
        case ScreenFrameType::requestIdr: {
            // Only raises a flag, so several requests made before it is taken up count as one.
            std::lock_guard l(trava_);
            idrPendente_ = true;
            return;
        }
        case ScreenFrameType::pong:
            receberPong(f->payload, t);
            return;
        case ScreenFrameType::bye: {
            // A bye that cannot be decoded still ends the session, with code 0. No bye is sent in
            // reply.
            std::uint8_t code = 0;
            try {
                code = ScreenBye::decode(f->payload).code;
            } catch (const Error&) {
            }
            encerrar(MotivoDeFim::byeRecebido(code), std::nullopt);
            return;
        }
        case ScreenFrameType::input: {
            ScreenInputEvent e;
            try {
                e = ScreenInputEvent::decode(f->payload);
            } catch (const Error&) {
                return;
            }
            receberToque(e);
            return;
        }
        default:
            // Unknown frame types are ignored, so a tablet that sends additional ones is not
            // disconnected.
            return;
    }
}

void Sessao::receberJSON(const Bytes& payload) {
    ControlMessage::DecodedEnvelope env;
    try {
        // Only the envelope is read at first. One that cannot be read, or of a type other than
        // hello, is ignored; a hello with a bad payload ends the session further down.
        env = ControlMessage::peek(payload);
    } catch (const Error&) {
        return;
    }
    if (env.envelope.type != ScreenMessageType::hello)
        return;
    if (estado() != EstadoDaSessao::aguardandoHello) {
        encerrar({MotivoDeFim::Kind::protocolo, 0, "screen.hello repetido"},
                 ScreenBye(ScreenByeCode::protocolError, "screen.hello repetido"));
        return;
    }
    ScreenHelloPayload h;
    try {
        h = ScreenJSON::payload<ScreenHelloPayload>(env);
    } catch (const Error& e) {
        encerrar({MotivoDeFim::Kind::helloInvalido, 0, e.message()},
                 ScreenBye(ScreenByeCode::protocolError, "screen.hello invalido: " + e.message()));
        return;
    }
    {
        std::lock_guard l(trava_);
        // The check above and this write are apart: a second hello read in
        // between is impossible, both arrive on the channel's strand.
        if (estado_ != EstadoDaSessao::aguardandoHello)
            return;
        hello_ = h;
        estado_ = EstadoDaSessao::autorizando;
    }
    Eventos::registrar(linhaDoHello(id(), h));
    auto self = shared_from_this();
    // The hooks run without the lock, after hello_ and the new state are stored, so they can call
    // estado() or hello() and see this message. The state change is announced before the hello.
    if (p_.ganchos.mudouEstado)
        p_.ganchos.mudouEstado(self);
    if (p_.ganchos.recebeuHello)
        p_.ganchos.recebeuHello(self, h);
}

// Combines the pong's three times with t4, the time the channel gave for its arrival. The estimate
// built in relogio_ is what receberToque later uses to measure touch latency.
void Sessao::receberPong(const Bytes& payload, std::int64_t t4) {
    ScreenPong pong;
    try {
        pong = ScreenPong::decode(payload);
    } catch (const Error&) {
        return;
    }
    relogio_->registrar(pong.t1, pong.t2, pong.t3, t4);
}

void Sessao::batida() {
    // A beat already queued when the timer is cancelled may still run.
    if (estado() == EstadoDaSessao::encerrando)
        return;
    const auto agora = tempo_->agora();
    // Silence is measured from the channel's last read of anything, not just pongs. If diferenca
    // yields no value the check is skipped and the ping still goes out.
    const auto silencio = diferenca(agora, p_.canal->ultimaLeitura());
    if (silencio && *silencio > silencioMaximo) {
        encerrar(MotivoDeFim::of(MotivoDeFim::Kind::semTrafego),
                 ScreenBye(ScreenByeCode::timeout, "sem trafego em 3 s"));
        return;
    }
    // The clock is read again so the ping carries a time as close as possible to its sending.
    enviarItem(ScreenFrameType::ping, ScreenPing::encode(tempo_->agora()));
}

// Only a protocol error sends a bye; in the other cases the connection is already finished. If
// encerrar closed the channel itself, the call made from here finds the state encerrando and
// changes nothing.
void Sessao::aoTerminarCanal(const FimDoCanal& fim) {
    switch (fim.kind()) {
        case FimDoCanal::Kind::erro:
            encerrar({MotivoDeFim::Kind::erroLeitura, 0, fim.text()}, std::nullopt);
            return;
        case FimDoCanal::Kind::protocolo:
            encerrar({MotivoDeFim::Kind::protocolo, 0, fim.text()},
                     ScreenBye(ScreenByeCode::protocolError, fim.text()));
            return;
        case FimDoCanal::Kind::eof:
            encerrar(MotivoDeFim::of(MotivoDeFim::Kind::eof), std::nullopt);
            return;
        case FimDoCanal::Kind::fechadoLocalmente:
            encerrar({MotivoDeFim::Kind::erroLeitura, 0, "fechada"}, std::nullopt);
            return;
    }
}

// The test and the write share one lock, and encerrando is final: no later move can bring the
// session back. False means nothing changed, including when the state was already the requested
// one.
bool Sessao::marcar(EstadoDaSessao novo) {
    std::lock_guard l(trava_);
    if (estado_ == EstadoDaSessao::encerrando || estado_ == novo)
        return false;
    // Reaching either state implies that the tablet was accepted. marcar never clears the flag, so
    // autorizada() stays true through transmitindo and encerrando.
    if (novo == EstadoDaSessao::aguardandoPermissao || novo == EstadoDaSessao::preparando)
        autorizada_ = true;
    estado_ = novo;
    return true;
}

bool Sessao::marcarEstado(EstadoDaSessao novo) {
    // The host publishes its phase itself after its own moves.
    return marcar(novo);
}

// The switch is tested before the permission, so touch that is turned off reports disabled even
// when the permission is missing as well. A null p_.toque counts as off, a null p_.permissoes as
// not granted.
ScreenInputState Sessao::estadoDoToque() const {
    if (!p_.toque || !p_.toque->ligado.ler())
        return {false, ScreenInputOffReason::disabled};
    if (p_.permissoes && p_.permissoes->tem(ScreenPermission::accessibility))
        return {true, std::nullopt};
    return {false, ScreenInputOffReason::accessibility};
}

void Sessao::enviarEstado(ScreenStateName estado, std::optional<std::string> detalhe) {
    ScreenStatePayload payload{estado, estadoDoToque(), std::move(detalhe)};
    {
        std::lock_guard l(trava_);
        // An identical message is not repeated. The comparison covers the touch state and detail
        // too, so turning touch on or off while streaming sends a new one. Comparing and recording
        // under one lock keeps two threads from both sending the same state.
        if (ultimoEstadoEnviado_ && *ultimoEstadoEnviado_ == payload)
            return;
        if (estado_ == EstadoDaSessao::encerrando)
            return;
        ultimoEstadoEnviado_ = payload;
    }
    Bytes msg;
    try {
        msg = ControlMessage::encode(ScreenMessageType::state, payload, std::nullopt,
                                     std::chrono::system_clock::now());
    } catch (const std::exception&) {
        return;
    }
    enviarItem(ScreenFrameType::json, msg);
}

// Several conditions can hold at once and the tablet hears of only one: missing permission first,
// then a locked computer, then no picture. Locked with no picture is sent as macLocked. Outside
// transmitindo nothing is sent.
void Sessao::atualizarEstado() {
    bool semImagem = false;
    bool semPermissao = false;
    {
        std::lock_guard l(trava_);
        if (estado_ != EstadoDaSessao::transmitindo)
            return;
        semImagem = semImagem_;
        semPermissao = semPermissaoNaCaptura_;
    }
    if (semPermissao)
        enviarEstado(ScreenStateName::needsScreenRecording, std::nullopt);
    else if (p_.toque && p_.toque->macBloqueado.ler())
        enviarEstado(ScreenStateName::macLocked, std::nullopt);
    else if (semImagem)
        enviarEstado(ScreenStateName::macAsleep, std::nullopt);
    else
        enviarEstado(ScreenStateName::streaming, std::nullopt);
}

// A refusal by the monitor is normal here and ignored: it means another session already owns the
// screen.
void Sessao::soltarFonte() {
    // Only through the monitor's owner check: a newer owner's closures stay.
    std::shared_ptr<MonitorDoHost> monitor;
    bool temTela = false;
    {
        std::lock_guard l(trava_);
        monitor = monitor_;
        temTela = tela_ != nullptr;
    }
    if (monitor && temTela) {
        monitor->definirEntrega(id(), nullptr);
        monitor->definirEventos(id(), nullptr);
    }
}

// Safe to reach from several threads at once: whoever sets encerrando first fixes the reason, and
// later calls return before doing anything. The previous state is kept because it decides below
// whether a summary is due.
void Sessao::encerrar(const MotivoDeFim& motivo, std::optional<ScreenBye> bye) {
    EstadoDaSessao anterior;
    {
        std::lock_guard l(trava_);
        if (estado_ == EstadoDaSessao::encerrando)
            return;
        anterior = estado_;
        estado_ = EstadoDaSessao::encerrando;
        motivo_ = motivo;
    }
    Eventos::registrar("sessao " + std::to_string(id()) + " fim motivo=" + textoDoMotivo(motivo) +
                       " estado=" + std::string(nomeDoEstado(anterior)));
    // Queued before the channel is closed below. It goes straight through enviarItem because
    // enviarEstado refuses once the state is encerrando.
    if (bye)
        enviarItem(ScreenFrameType::bye, bye->encode());
    std::shared_ptr<Agendamento> ping, segundo, refresco;
    std::shared_ptr<Telemetria> tel;
    std::shared_ptr<LimitesDoDisplay> limites;
    {
        std::lock_guard l(trava_);
        // Taken out under the lock and cancelled outside it, since the timers' own callbacks lock
        // trava_. The destructor then finds nothing left to cancel.
        ping = std::exchange(timerPing_, nullptr);
        segundo = std::exchange(timerSegundo_, nullptr);
        refresco = std::exchange(timerRefresco_, nullptr);
        tel = tel_;
        limites = limites_;
    }
    for (const auto& t : {ping, segundo, refresco})
        if (t)
            t->cancelar();
    soltarFonte();
    if (limites && amb_.vigiarReconfiguracao)
        limites->desregistrar();
    // The state has already left transmitindo, so receberToque turns away touches that arrive from
    // now on.
    if (p_.injetor)
        p_.injetor->soltarTudo();
    std::weak_ptr<Sessao> fraco = weak_from_this();
    // Cleared on the entrega queue, in turn with work already waiting there, not on whichever
    // thread called encerrar.
    tempo_->depois(TempoDaSessao::Fila::entrega, 0, [fraco] {
        if (auto s = fraco.lock())
            s->ultimaImagem_.reset();
    });
    // The allowance of 0.5 is for writing the bye; with none to send the channel closes without
    // one.
    p_.canal->fechar(bye ? 0.5 : 0.0);

    std::optional<ScreenSessionSummary> resumo;
    if (tel &&
        (anterior == EstadoDaSessao::transmitindo || anterior == EstadoDaSessao::preparando)) {
        std::int64_t inicio = 0, largura = 0, altura = 0;
        std::optional<ScreenMode> modo;
        std::optional<ScreenHelloPayload> hello;
        {
            std::lock_guard l(trava_);
            inicio = tInicioTransmissao_;
            largura = largura_;
            altura = altura_;
            modo = modo_;
            hello = hello_;
        }
        // A start time of 0 means transmission never began, as when preparation fails. There is
        // then no summary, but the CSV is closed all the same.
        if (inicio != 0) {
            ScreenSessionInfo info;
            info.deviceId = p_.peer.deviceId;
            info.displayName = p_.peer.displayName;
            info.transport = p_.transporte;
            // Falls back from the mode in force to the one the hello asked for, and to extend if
            // there was no hello.
            info.mode = modo ? *modo : hello ? hello->mode : ScreenMode::extend;
            // Nanoseconds become seconds: 90'000'000'000 gives 90.0. A difference without a value
            // counts as 0.
            const auto d = diferenca(tempo_->agora(), inicio);
            resumo = tel->resumo(info, largura, altura, d ? static_cast<double>(*d) / 1e9 : 0,
                                 textoDoMotivo(motivo));
        }
        tel->fecharCSV();
    }
    // Called last, when the timers, the source and the channel have been dealt with. The summary
    // is empty if the session never transmitted.
    if (p_.ganchos.terminou)
        p_.ganchos.terminou(shared_from_this(), motivo, resumo);
}

// --- capture events and touch ----------------------------------------------

void Sessao::eventoDaFonte(const EventoDaFonte& evento) {
    const auto prefixo = "sessao " + std::to_string(id()) + " ";
    switch (evento.kind) {
        case EventoDaFonte::Kind::primeiroQuadro:
            Eventos::registrar("captura escala=" + decimal(evento.escala, 1) +
                               " conteudo=" + fCompacto(evento.conteudo));
            return;
        // The braces end the lock before the lines after them, because atualizarEstado takes
        // trava_ again. The next case is built the same way.
        case EventoDaFonte::Kind::semImagem: {
            std::lock_guard l(trava_);
            semImagem_ = true;
        }
            Eventos::registrar(prefixo + "captura sem imagem (tela do Mac em repouso)");
            atualizarEstado();
            return;
        case EventoDaFonte::Kind::imagemVoltou: {
            std::lock_guard l(trava_);
            semImagem_ = false;
            // An IDR can be decoded without the frames before it, so the tablet recovers from the
            // gap at once.
            idrPendente_ = true;
        }
            atualizarEstado();
            return;
        case EventoDaFonte::Kind::descartadoPelaDecimacao: {
            std::shared_ptr<Telemetria> tel;
            {
                std::lock_guard l(trava_);
                tel = tel_;
            }
            if (tel)
                tel->contarDescFonte();
            return;
        }
        case EventoDaFonte::Kind::falhou:
            break;
    }
    const FalhaDaFonte falha = evento.falha.value_or(FalhaDaFonte{});
    // A failure of kind outra is retried; every other kind is treated as a missing screen
    // recording permission and waits for it. In both cases the session stays in transmitindo
    // meanwhile.
    if (falha.kind == FalhaDaFonte::Kind::outra) {
        Eventos::registrar(prefixo + falha.texto + ": tentando de novo");
        retomarCaptura(2, false);
        return;
    }
    Eventos::registrar(prefixo + falha.texto + ": aguardando a Gravação de Tela");
    {
        std::lock_guard l(trava_);
        // Set before atualizarEstado, which would otherwise report streaming. A successful restart
        // in retomarCaptura clears it.
        semPermissaoNaCaptura_ = true;
    }
    if (p_.ganchos.precisaDePermissao)
        p_.ganchos.precisaDePermissao(ScreenPermission::screenRecording);
    atualizarEstado();
    esperarPermissaoERetomar();
}

// Polls once a second by scheduling itself again, until the permission is granted or the session
// ends. There is no limit on the wait, and the pings keep the connection going meanwhile.
void Sessao::esperarPermissaoERetomar() {
    std::weak_ptr<Sessao> fraco = weak_from_this();
    tempo_->depois(TempoDaSessao::Fila::timers, 1'000'000'000, [fraco] {
        auto s = fraco.lock();
        if (!s || s->estado() == EstadoDaSessao::encerrando)
            return;
        if (s->p_.permissoes && s->p_.permissoes->tem(ScreenPermission::screenRecording))
            s->retomarCaptura(3, true);
        else
            s->esperarPermissaoERetomar();
    });
}

// Here tentativas counts the starts still allowed, this one included. With 2, a start follows
// after 1 s; if it fails, the call repeats with 1 and waits another second, and a failure then
// ends the session. After a permission is granted, 3 starts are allowed and the first has no
// delay.
void Sessao::retomarCaptura(int tentativas, bool aposPermissao) {
    std::shared_ptr<FonteDeQuadros> fonte;
    {
        std::lock_guard l(trava_);
        if (tela_)
            fonte = tela_->fonte();
    }
    if (!fonte)
        return;
    // The wait runs on the timers queue, the restart as a coroutine: no
    // thread blocks while the capture comes back.
    std::weak_ptr<Sessao> fraco = weak_from_this();
    tempo_->depois(
        TempoDaSessao::Fila::timers, aposPermissao ? 0 : 1'000'000'000, [fraco, fonte, tentativas] {
            auto s = fraco.lock();
            if (!s || s->estado() == EstadoDaSessao::encerrando)
                return;
            // The coroutine owns the source but not the session, so a slow restart does not keep
            // an ended session alive.
            asio::co_spawn(
                s->tempo_->executor(),
                [fraco, fonte, tentativas]() -> asio::awaitable<void> {
                    std::optional<std::string> erro;
                    // The error is kept as text so that the decision to retry or end is made once,
                    // after the handlers.
                    try {
                        co_await fonte->iniciar();
                    } catch (const Error& e) {
                        erro = e.message();
                    } catch (const std::exception& e) {
                        erro = e.what();
                    }
                    // Locked again because the session may have gone while iniciar was suspended.
                    auto s = fraco.lock();
                    if (!s)
                        co_return;
                    if (!erro) {
                        {
                            std::lock_guard l(s->trava_);
                            s->semPermissaoNaCaptura_ = false;
                            s->idrPendente_ = true;
                        }
                        s->atualizarEstado();
                    } else if (tentativas < 2) {
                        // The last allowed start failed, so the tablet is told with an internal
                        // error.
                        s->encerrar({MotivoDeFim::Kind::falhaNaCaptura, 0, *erro},
                                    ScreenBye(ScreenByeCode::internalError, "captura parou"));
                    } else {
                        s->retomarCaptura(tentativas - 1, false);
                    }
                },
                asio::detached);
        });
}

// Copies what it needs under one lock, then applies the conditions in order. Touches outside
// transmitindo are dropped silently.
void Sessao::receberToque(const ScreenInputEvent& evento) {
    bool transmitindo = false;
    bool semImagem = false;
    std::shared_ptr<LimitesDoDisplay> limites;
    double larguraDoConteudo = 0;
    std::shared_ptr<Telemetria> tel;
    {
        std::lock_guard l(trava_);
        transmitindo = estado_ == EstadoDaSessao::transmitindo;
        semImagem = semImagem_;
        limites = limites_;
        larguraDoConteudo = static_cast<double>(conteudo_.w);
        tel = tel_;
    }
    if (!transmitindo)
        return;
    // With no picture the user cannot see what is being touched, so the event only asks the host
    // to wake the displays and is not injected.
    if (semImagem) {
        if (p_.ganchos.pedirParaAcordar)
            p_.ganchos.pedirParaAcordar();
        return;
    }
    // Read afresh for each event, so turning touch off, locking the computer or withdrawing the
    // permission takes effect at the next touch.
    if (!limites || !p_.toque || !p_.toque->ligado.ler() || p_.toque->macBloqueado.ler() ||
        !p_.permissoes || !p_.permissoes->tem(ScreenPermission::accessibility) || !p_.injetor)
        return;
    // The bounds are also read per event, so a display that was moved or resized maps correctly
    // from the next touch on.
    MapaDeToque mapa{limites->limites(), larguraDoConteudo};
    auto relogio = relogio_;
    const std::int64_t tEvt = evento.tEvt;
    // The callback holds the telemetry and the clock but not the session, so it may run after the
    // session is gone.
    p_.injetor->injetar(evento, mapa, [tel, relogio, tEvt](std::int64_t tPost) {
        if (!tel)
            return;
        // Without a clock estimate the two devices' times cannot be compared, and no latency is
        // recorded.
        const auto est = relogio->atual();
        if (!est)
            return;
        // tPost − (tEvt − θ): the tablet's times may be anything, so in 128
        // bits, and a latency that does not fit is left out.
        const __int128 ns = static_cast<__int128>(tPost) - tEvt + est->theta;
        if (ns > std::numeric_limits<std::int64_t>::max() ||
            ns < std::numeric_limits<std::int64_t>::min())
            return;
        // In milliseconds. With tPost 5'000'000'000, tEvt 7'000'000'000 and theta 2'012'000'000,
        // ns is 12'000'000 and 12.0 is recorded.
        tel->registrarToque(static_cast<double>(static_cast<std::int64_t>(ns)) / 1e6);
    });
}

}  // namespace quorveline
