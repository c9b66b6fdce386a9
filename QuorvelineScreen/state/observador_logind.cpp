/*
 * Follows one logind session over the system bus and turns its property changes into events.
 * Starting connects, resolves the session's object path, subscribes to changes, reads the initial
 * values and only then hands the bus to a thread that processes it. Each change signal leads to a
 * fresh read of both properties, compared with the last known values. The lock state is also kept
 * in an atomic, which other threads can read without touching the bus.
 */
#include "QuorvelineScreen/state/observador_logind.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "QuorvelineCore/common/log.h"

namespace quorveline {

namespace {

constexpr const char* destino = "org.freedesktop.login1";
constexpr const char* interfaceDaSessao = "org.freedesktop.login1.Session";

const Log& log() {
    static const Log l("dev.quorveline.mac", "screen");
    return l;
}

// An empty result means the read failed, which callers must keep apart from false. sd-bus writes a
// 'b' value into an int, so a bool must not be passed here.
std::optional<bool> lerBooleano(sd_bus* bus, const std::string& caminho, const char* nome) {
    sd_bus_error erro = SD_BUS_ERROR_NULL;
    int valor = 0;
    const int r = sd_bus_get_property_trivial(bus, destino, caminho.c_str(), interfaceDaSessao,
                                              nome, &erro, 'b', &valor);
    sd_bus_error_free(&erro);
    if (r < 0)
        return std::nullopt;
    return valor != 0;
}

}  // namespace

struct ObservadorLogind::Estado {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::string caminho;
    std::function<void(Evento)> aoEvento;
    // Points into the owning observer, whose flag is read from other threads.
    std::atomic<bool>* bloqueado = nullptr;
    std::optional<bool> ativo;
    std::atomic<bool> parar{false};

    ~Estado() {
        // The slot goes before the bus it is registered on; both calls accept null, so a start
        // that failed halfway cleans up here too.
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    // Re-reads both properties and reports what changed.
    void atualizar() {
        if (auto b = lerBooleano(bus, caminho, "LockedHint")) {
            // The exchange stores the new value and yields the old one, so a signal about some
            // other property raises no event.
            if (*b != bloqueado->exchange(*b))
                aoEvento(*b ? Evento::bloqueou : Evento::desbloqueou);
        }
        if (auto a = lerBooleano(bus, caminho, "Active")) {
            if (ativo != a) {
                // If the initial read failed, the first value that arrives is only a baseline and
                // raises no event.
                const bool antes = ativo.has_value();
                ativo = a;
                if (antes)
                    aoEvento(*a ? Evento::voltouConsole : Evento::perdeuConsole);
            }
        }
    }

    static int mudou(sd_bus_message*, void* dados, sd_bus_error*) {
        static_cast<Estado*>(dados)->atualizar();
        return 0;
    }
};

ObservadorLogind::ObservadorLogind() = default;

ObservadorLogind::~ObservadorLogind() {
    parar();
}

void ObservadorLogind::iniciar(std::function<void(Evento)> aoEvento) {
    // A second start while the thread is running is ignored. A start that failed leaves no thread,
    // so it can be tried again.
    if (fio_.joinable())
        return;
    auto e = std::make_shared<Estado>();
    e->aoEvento = std::move(aoEvento);
    e->bloqueado = &bloqueado_;
    if (sd_bus_open_system(&e->bus) < 0) {
        log().error("logind indisponível: sem barramento do sistema");
        return;
    }
    sd_bus_error erro = SD_BUS_ERROR_NULL;
    sd_bus_message* resposta = nullptr;
    const char* id = std::getenv("XDG_SESSION_ID");
    int r = id && *id
                ? sd_bus_call_method(e->bus, destino, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "GetSession", &erro,
                                     &resposta, "s", id)
                : sd_bus_call_method(e->bus, destino, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "GetSessionByPID", &erro,
                                     &resposta, "u", static_cast<std::uint32_t>(getpid()));
    const char* caminho = nullptr;
    if (r >= 0)
        r = sd_bus_message_read(resposta, "o", &caminho);
    if (r < 0 || !caminho) {
        log().error(std::string("logind: sessão não encontrada: ") +
                    (erro.message ? erro.message : "?"));
        sd_bus_error_free(&erro);
        sd_bus_message_unref(resposta);
        return;
    }
    // The path read from the reply points into that message, so it is copied before the message is
    // released.
    e->caminho = caminho;
    sd_bus_error_free(&erro);
    sd_bus_message_unref(resposta);

    // Subscribed before the initial reads: a change that lands in between waits on the bus, and
    // the thread then re-reads and compares.
    r = sd_bus_match_signal(e->bus, &e->slot, destino, e->caminho.c_str(),
                            "org.freedesktop.DBus.Properties", "PropertiesChanged", &Estado::mudou,
                            e.get());
    if (r < 0) {
        log().error("logind: não foi possível assinar PropertiesChanged");
        return;
    }
    // The initial state is known before anyone asks: no event for it.
    if (auto b = lerBooleano(e->bus, e->caminho, "LockedHint"))
        bloqueado_.store(*b);
    e->ativo = lerBooleano(e->bus, e->caminho, "Active");
    estado_ = e;
    fio_ = std::thread([e] {
        while (!e->parar.load()) {
            // A positive result means there may be more to process, so the loop goes on without
            // waiting. On zero it waits at most 100,000 microseconds, which bounds how long an
            // idle thread takes to see the stop flag at 0.1 s.
            int p = sd_bus_process(e->bus, nullptr);
            if (p < 0)
                break;
            if (p == 0)
                sd_bus_wait(e->bus, 100'000);
        }
    });
}

void ObservadorLogind::parar() {
    if (estado_)
        estado_->parar.store(true);
    // A thread cannot join itself, so a stop made from inside the event callback only sets the
    // flag.
    if (fio_.joinable() && fio_.get_id() != std::this_thread::get_id())
        fio_.join();
}

}  // namespace quorveline
