/*
 * Builds a ScreenHost whose dependencies are all supplied by the test and records what it asks and
 * reports. A test sets the fields of Bancada, calls criar(), then brings tablets in with
 * conectar() or admitir(). Prompts, events and sessions pile up in vectors in the order they
 * happen, and audits(), eventosDe() and ultimaFase() read them back. The functions given to the
 * host point at the Bancada itself, so it must stay in place and outlive their use.
 */
#pragma once

// A screen host on fakes and the manual scheduler, with the app's side
// (consent prompts, cable origins, events) recorded.

#include <map>
#include <string>
#include <vector>

#include "QuorvelineCore/common/uuid.h"
#include "fakes/host_fakes.h"

namespace quorveline::testing {

// A fixed start keeps times derived from the scheduler the same in every run.
inline const Instante inicioDaBancada{std::chrono::seconds{1'700'000'000}};

inline TrustedPeer tablet(const std::string& id, const std::string& nome) {
    TrustedPeer p;
    p.deviceId = id;
    p.displayName = nome;
    return p;
}

// Fills in one decoder and one screen size; a test of a rejected hello starts from this and spoils
// a single field.
inline ScreenHelloPayload helloValido(ScreenMode modo = ScreenMode::extend) {
    ScreenHelloPayload h;
    h.proto = 1;
    h.mode = modo;
    h.model = "Tab S9";
    h.widthPx = 2560;
    h.heightPx = 1600;
    h.refreshHz = 60;
    ScreenDecoderInfo avc;
    avc.mime = "video/avc";
    h.decoders = {avc};
    return h;
}

// Some fields are read once and others live. criar() copies fabrica, observador and preAquecer, so
// they must be set before it; estender, bloqueado, origens and aoEvento are consulted at each use
// and can change afterwards.
struct Bancada {
    std::shared_ptr<AgendadorManual> ag = std::make_shared<AgendadorManual>(inicioDaBancada);
    std::shared_ptr<MonitorFalso> monitor = std::make_shared<MonitorFalso>();
    std::shared_ptr<PermissoesFixas> permissoes = std::make_shared<PermissoesFixas>();
    std::shared_ptr<InjetorContado> injetor = std::make_shared<InjetorContado>();
    std::map<std::uint16_t, UsbOrigin> origens;
    bool estender = true;
    std::atomic<bool> bloqueado{false};
    // The prompts the app showed, their answer functions, and withdrawals.
    std::vector<ScreenConsentRequest> prompts;
    // Entry i answers prompts[i]. Nothing is answered until the test calls it, which leaves the
    // prompt open for as long as a test needs.
    std::vector<std::function<void(ScreenConsentAnswer)>> responder;
    int promptsRetirados = 0;
    std::vector<ScreenEvent> eventos;
    std::vector<std::shared_ptr<SessaoGravada>> sessoes;
    std::shared_ptr<ScreenHost> host;
    // None: the computer's state is only fed by hand.
    std::shared_ptr<ObservadorDoComputador> observador;
    // Runs inside the host's emission, to interleave another tablet.
    std::function<void(const ScreenEvent&)> aoEvento;
    // None: sessions that only record.
    FabricaDeSessao fabrica;
    // None: no encoder warm-up.
    std::function<std::jthread()> preAquecer;

    void criar(ScreenConfig config = {}) {
        DependenciasDoMotor dep;
        dep.agendador = ag;
        dep.permissoes = permissoes;
        dep.monitor = [this](auto aoMudar, auto) {
            // Keeps the host's change callback in the fake, so the test can report monitor changes
            // through it.
            monitor->aoMudar = aoMudar;
            return monitor;
        };
        dep.injetor = injetor;
        dep.estenderDisponivel = [this] { return estender; };
        dep.intervaloDaPermissao = 1.0;
        dep.macBloqueado = [this] { return bloqueado.load(); };
        dep.observador = observador;
        dep.preAquecerCodificador = preAquecer;
        // Sessions from a custom fabrica are not added to sessoes; only the recording ones are.
        dep.sessao =
            fabrica ? fabrica : [this](ParametrosDaSessao p) -> std::shared_ptr<SessaoDoHost> {
            auto s = std::make_shared<SessaoGravada>(std::move(p));
            sessoes.push_back(s);
            return s;
        };
        host = ScreenHost::criar(
            config,
            [this](const ScreenConsentRequest& r, std::function<void(ScreenConsentAnswer)> f) {
                prompts.push_back(r);
                responder.push_back(f);
                // The host gets back the function that withdraws this prompt; calling it only
                // raises the count, and the answer function stays in responder.
                return std::function<void()>([this] { ++promptsRetirados; });
            },
            [this](std::uint16_t porta) -> std::optional<UsbOrigin> {
                auto it = origens.find(porta);
                // A port the test did not register has no cable origin.
                if (it == origens.end())
                    return std::nullopt;
                return it->second;
            },
            dep);
        // Attached once the host exists, so eventos starts with what is emitted after criar().
        host->events().attach(inlinePoster(), [this](const ScreenEvent& e) {
            // Recorded before the hook runs, so aoEvento already finds the event in eventos and
            // may query ultimaFase().
            eventos.push_back(e);
            if (aoEvento)
                aoEvento(e);
        });
    }

    // Needs criar() first. The connection waits for a hello, which the test sends itself through
    // the returned session.
    std::shared_ptr<SessaoGravada> conectar(
        const TrustedPeer& peer, ScreenAuthorization aut = ScreenAuthorization::needsConsent(),
        ScreenTransportKind transporte = ScreenTransportKind::wifi,
        std::optional<std::uint16_t> porta = std::nullopt) {
        auto canal = std::make_shared<CanalGravado>();
        auto s = host->aceitar(canal, peer, transporte, porta, aut);
        // The cast is unchecked, so use this only with sessions that are SessaoGravada, as those
        // made without fabrica are.
        return std::static_pointer_cast<SessaoGravada>(s);
    }

    // Connects, says hello and, when a prompt opens, answers it.
    std::shared_ptr<SessaoGravada> admitir(
        const TrustedPeer& peer, ScreenAuthorization aut = ScreenAuthorization::invite(
                                     Uuid::parse("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9").value())) {
        // The default authorization here is an invite, whereas conectar() on its own defaults to
        // needing consent.
        auto s = conectar(peer, aut);
        s->receberHello(helloValido());
        return s;
    }

    std::vector<std::string> audits() const {
        std::vector<std::string> out;
        for (const auto& e : eventos)
            if (auto a = std::get_if<ScreenEvent::Audit>(&e.value))
                out.push_back(a->text);
        return out;
    }

    // T must be one of the alternatives held by ScreenEvent's value. Matches are copied in
    // emission order, and the vector is empty when there are none.
    template <typename T>
    std::vector<T> eventosDe() const {
        std::vector<T> out;
        for (const auto& e : eventos)
            if (auto a = std::get_if<T>(&e.value))
                out.push_back(*a);
        return out;
    }

    // Empty until the host has emitted a phase; other events that came later do not hide it.
    std::optional<ScreenPhase> ultimaFase() const {
        auto fases = eventosDe<ScreenEvent::Phase>();
        if (fases.empty())
            return std::nullopt;
        return fases.back().phase;
    }
};

}  // namespace quorveline::testing
