/*
 * Takes Android devices from plug-in to a working link in accessory mode, with one record per
 * serial that moves through a set of states. Bus events enter through tratar; examinar and
 * avaliarIntencao decide what to do with a device, iniciarTroca switches it, and it comes back
 * under a new id that is matched to its record by USB port. abrirCanal and criarEnlace then build
 * the link, whose callbacks advance or fail the record, and reiniciar resets a device that got
 * stuck. The state has no locks, so everything here must run on the one strand.
 */
#include "QuorvelineScreen/usb/vigia_aoa.h"

#include <asio/post.hpp>
#include <cstdio>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineScreen/usb/politica_usb.h"

namespace quorveline {

namespace {

using namespace std::chrono_literals;

const Log& logVigia() {
    static const Log log("dev.quorveline.mac", "screen");
    return log;
}

// Prefix for log lines about one device; the serial comes from the device, so it is escaped.
std::string usb(const std::string& serial) {
    return "usb " + escapePeerText(serial) + " ";
}

UsbDeviceInfo infoDe(const AparelhoUSB& a) {
    return {a.serial, a.vid, a.pid, a.nome, a.locationId};
}

const char* nomeDaVolta(VigiaAOA::VoltaDoReinicio volta) {
    switch (volta) {
        case VigiaAOA::VoltaDoReinicio::ficar:
            return "ficar";
        case VigiaAOA::VoltaDoReinicio::trocarDeNovo:
            return "trocarDeNovo";
        case VigiaAOA::VoltaDoReinicio::comoNovo:
            return "comoNovo";
    }
    return "";
}

// A device that returns to its port sooner than this after a reset is taken as the same one coming
// back. The timer in reiniciar repeats the 30 seconds as a literal, so change both together.
constexpr auto kJanelaDeReinicio = 30s;
// Least time between two switches on the same port.
constexpr auto kEspacamento = 2s;
constexpr auto kDesistenciaRecente = 15s;
// Resets and link failures are both counted over this sliding window.
constexpr auto kJanelaDeContagem = 300s;
// Must stay well above the 60 second renewal in atualizarRenovacao, or the entry of a live link
// would expire between two renewals.
constexpr auto kValidadeDoRegistro = 600s;
constexpr std::size_t kTetoDeReinicios = 3;
constexpr std::size_t kFalhasParaDesistir = 3;

}  // namespace

std::shared_ptr<VigiaAOA> VigiaAOA::criar(asio::any_io_executor fila,
                                          std::shared_ptr<BarramentoUSB> barramento,
                                          std::shared_ptr<Agenda> agenda,
                                          std::shared_ptr<RegistroDeTrocas> registro,
                                          std::vector<std::string> textos,
                                          std::shared_ptr<EstadoCompartilhado> compartilhado,
                                          ProvedorDePorta porta, Emitir emitir) {
    // The watcher has to be owned by a shared_ptr before iniciar runs, because its callbacks and
    // timers are built on weak_from_this.
    std::shared_ptr<VigiaAOA> vigia(new VigiaAOA());
    vigia->fila_ = std::move(fila);
    vigia->barramento_ = std::move(barramento);
    vigia->agenda_ = std::move(agenda);
    vigia->registro_ = std::move(registro);
    vigia->textos_ = std::move(textos);
    vigia->compartilhado_ = std::move(compartilhado);
    vigia->porta_ = std::move(porta);
    vigia->emitir_ = std::move(emitir);
    return vigia;
}

VigiaAOA::Tempo VigiaAOA::agora() const {
    return agenda_->relogio().uptime();
}

// Compares the record itself, not just the serial: examinar can put a new record under the same
// serial, and work queued for the old one must then do nothing.
bool VigiaAOA::atual(const FichaPtr& f) const {
    const auto it = fichas_.find(f->serial);
    return it != fichas_.end() && it->second == f;
}

std::shared_ptr<const VigiaAOA::Ficha> VigiaAOA::ficha(const std::string& serial) const {
    const auto it = fichas_.find(serial);
    return it == fichas_.end() ? nullptr : it->second;
}

// Runs bloco later, but only if the watcher still exists and f is still the current record for its
// serial; that is why the blocks can call fichas_.at without a check. With comoPrazo the timer
// becomes the record's single deadline, and callers cancel the previous one first. Other timers
// cannot be cancelled, so their blocks test the state again.
void VigiaAOA::depois(const FichaPtr& f, double segundos,
                      std::function<void(VigiaAOA&, Ficha&)> bloco, bool comoPrazo) {
    auto cancelavel = agenda_->depois(
        segundos,
        [fraco = weak_from_this(), fichaFraca = std::weak_ptr<Ficha>(f), bloco = std::move(bloco)] {
            auto self = fraco.lock();
            auto ficha = fichaFraca.lock();
            if (!self || !ficha || !self->atual(ficha))
                return;
            bloco(*self, *ficha);
        });
    if (comoPrazo)
        f->prazo = std::move(cancelavel);
}

void VigiaAOA::cancelarPrazo(Ficha& f) {
    if (f.prazo)
        f.prazo->cancelar();
    f.prazo.reset();
}

void VigiaAOA::fecharEnlace(Ficha& f) {
    if (f.enlace)
        f.enlace->encerrar();
    // With the pointer gone, late callbacks from this link fail the comparison in criarEnlace and
    // are dropped.
    f.enlace.reset();
}

void VigiaAOA::iniciar() {
    if (ativo_)
        return;
    ativo_ = true;
    auto fila = fila_;
    // The bus gets a way to post onto the strand and a handler that holds the watcher weakly, so
    // it does not keep the watcher alive.
    const bool ok = barramento_->iniciar(
        [fila](std::function<void()> trabalho) { asio::post(fila, std::move(trabalho)); },
        [fraco = weak_from_this()](const EventoDoBarramento& evento) {
            if (auto self = fraco.lock())
                self->tratar(evento);
        });
    if (!ok) {
        // Cleared so that a later iniciar can try again.
        ativo_ = false;
        logVigia().error("vigia usb sem porta de notificação do IOKit");
    }
}

void VigiaAOA::tratar(const EventoDoBarramento& evento) {
    if (!ativo_)
        return;
    if (const auto* chegou = std::get_if<EventoDoBarramento::Chegou>(&evento.value)) {
        const AparelhoUSB& a = chegou->aparelho;
        // Stored before any filtering, because saiu receives only an id and looks up the port and
        // the mode here.
        presentes_[a.id] = a;
        if (a.vid == PoliticaUSB::vidApple)
            return;
        if (PoliticaUSB::emModoAcessorio(a.vid, a.pid)) {
            chegouEmModoAcessorio(a);
            return;
        }
        // examinar checks presentes_ again, so a device unplugged within this half second never
        // gets a record.
        agenda_->depois(0.5, [fraco = weak_from_this(), a] {
            if (auto self = fraco.lock())
                self->examinar(a);
        });
    } else if (const auto* saiu = std::get_if<EventoDoBarramento::Saiu>(&evento.value)) {
        this->saiu(saiu->id);
    } else if (const auto* interface =
                   std::get_if<EventoDoBarramento::InterfaceDeAcessorio>(&evento.value)) {
        // The event carries only a port, so the record is found in two steps: port to serial, then
        // serial to record. This opens the channel at once, even after tentarAbrirCanal has used
        // up its attempts, as long as the record still waits for the app.
        const auto local = porLocal_.find(interface->locationId);
        if (local == porLocal_.end())
            return;
        const auto it = fichas_.find(local->second);
        if (it == fichas_.end())
            return;
        const auto& f = it->second;
        if (!f->enlace && f->idAcessorio && f->estado == Estado::aguardandoApp)
            tentarAbrirCanal(f, 0);
    }
}

void VigiaAOA::examinar(const AparelhoUSB& a) {
    if (!ativo_ || !presentes_.contains(a.id))
        return;
    if (a.vid == PoliticaUSB::vidApple || PoliticaUSB::emModoAcessorio(a.vid, a.pid))
        return;
    // Known Android vendor ids pass directly; for other vendors the bus is asked whether the
    // device has an Android interface.
    if (!PoliticaUSB::vidsAndroid().contains(a.vid) &&
        !barramento_->temInterfaceAndroid(a.locationId))
        return;
    // Read before the record is looked up, so the reset mark is used up even when no record is
    // left.
    const bool voltou = consumirVoltaDoReinicio(a.locationId, a.serial);
    FichaPtr antiga;
    if (const auto it = fichas_.find(a.serial); it != fichas_.end())
        antiga = it->second;
    // The device is back in normal mode while its record still exists. The id is new after each
    // plug-in, so the record must take it over before a switch can use it.
    if (antiga) {
        antiga->idNormal = a.id;
        antiga->locationId = a.locationId;
        antiga->info = infoDe(a);
        // After a reset the record says what the return means: ficar leaves it as it is,
        // trocarDeNovo switches it again, and comoNovo falls through to a fresh record.
        if (voltou) {
            if (antiga->aposReinicio == VoltaDoReinicio::ficar)
                return;
            if (antiga->aposReinicio == VoltaDoReinicio::trocarDeNovo) {
                iniciarTroca(antiga, antiga->origem.value_or(UsbOriginKind::clicked));
                return;
            }
        } else if (antiga->estado == Estado::naoRespondeu && desistenciaRecente(*antiga)) {
            // The user was just told that this device does not respond, so its quick return does
            // not start a new offer or switch.
            return;
        } else if (antiga->estado == Estado::trocando ||
                   antiga->estado == Estado::aguardandoAcessorio) {
            // It came back in normal mode in the middle of a switch, so the switch is repeated
            // with the same origin.
            iniciarTroca(antiga, antiga->origem.value_or(UsbOriginKind::clicked));
            return;
        }
    }
    auto nova = std::make_shared<Ficha>(a.serial, infoDe(a));
    nova->idNormal = a.id;
    if (antiga) {
        cancelarPrazo(*antiga);
        fecharEnlace(*antiga);
        // The reset times move to the new record; otherwise a device that is reset and treated as
        // new would start from zero each time and never reach the limit.
        nova->reinicios = antiga->reinicios;
        nova->anunciado = antiga->anunciado;
    }
    fichas_[a.serial] = nova;
    avaliarIntencao(nova);
}

// Either time is enough. With a last switch at 100 s and no later give-up, a return at 110 s
// counts as recent and one at 115 s does not, because the comparison is strict.
bool VigiaAOA::desistenciaRecente(const Ficha& f) const {
    const auto t = agora();
    const auto troca = ultimaTroca_.find(f.locationId);
    if (troca != ultimaTroca_.end() && t - troca->second < kDesistenciaRecente)
        return true;
    return f.naoRespondeuEm && t - *f.naoRespondeuEm < kDesistenciaRecente;
}

// Sets the first state of a new record. An ignored serial wins over an automatic one, and an
// automatic serial is only offered when supported is false. The arrival goes out before
// iniciarTroca, so listeners hear of the device before its Switching event.
void VigiaAOA::avaliarIntencao(const FichaPtr& f) {
    const UsbPolicy politica = compartilhado_->politica();
    if (politica.ignored.contains(f->serial)) {
        f->estado = Estado::ignorado;
        f->anunciado = true;
        emitir({f->info, false});
    } else if (politica.supported && politica.autoSerials.contains(f->serial)) {
        f->anunciado = true;
        emitir({f->info, false});
        iniciarTroca(f, UsbOriginKind::automatic);
    } else {
        f->estado = Estado::oferecido;
        f->anunciado = true;
        emitir({f->info, true});
    }
}

// Only turns offers into ignored records. Other policy changes take effect when avaliarIntencao
// next reads the policy for a new record; a switch or link in progress is left alone.
void VigiaAOA::politicaMudou() {
    const auto ignorados = compartilhado_->politica().ignored;
    for (auto& [serial, f] : fichas_)
        if (f->estado == Estado::oferecido && ignorados.contains(serial))
            f->estado = Estado::ignorado;
}

void VigiaAOA::usar(const std::string& serial) {
    if (!ativo_)
        return;
    const auto it = fichas_.find(serial);
    if (it == fichas_.end())
        return;
    const auto f = it->second;
    switch (f->estado) {
        case Estado::visto:
        case Estado::oferecido:
        case Estado::ignorado:
            iniciarTroca(f, UsbOriginKind::clicked);
            break;
        case Estado::naoRespondeu:
            tentarDeNovo(f);
            break;
        default:
            // A switch or link is already under way, so the click only raises its origin from
            // automatic to clicked, and an open link is told as well.
            if (f->origem == UsbOriginKind::automatic) {
                f->origem = UsbOriginKind::clicked;
                if (f->enlace)
                    f->enlace->definirOrigem({serial, UsbOriginKind::clicked});
            }
    }
}

void VigiaAOA::ignorar(const std::string& serial) {
    const auto it = fichas_.find(serial);
    if (it != fichas_.end() && it->second->estado == Estado::oferecido)
        it->second->estado = Estado::ignorado;
}

void VigiaAOA::tentarDeNovo(const std::string& serial) {
    if (!ativo_)
        return;
    const auto it = fichas_.find(serial);
    if (it != fichas_.end() && it->second->estado == Estado::naoRespondeu)
        tentarDeNovo(it->second);
}

// Sends the device the accessory switch, or delays it if the port was switched too recently. It
// needs the device present in normal mode. A call made while the record already awaits the
// accessory is a repeat: it sends no second Switching event and leaves the running deadline alone,
// so repeats cannot extend the wait.
void VigiaAOA::iniciarTroca(const FichaPtr& f, UsbOriginKind origem) {
    if (!ativo_ || !f->idNormal || !presentes_.contains(*f->idNormal))
        return;
    const Estado antes = f->estado;
    f->origem = origem;
    const auto local = f->locationId;
    const auto t = agora();
    if (const auto ultima = ultimaTroca_.find(local);
        ultima != ultimaTroca_.end() && t - ultima->second < kEspacamento) {
        if (antes != Estado::aguardandoAcessorio)
            f->estado = Estado::trocando;
        // With a last switch at 10.0 s and a call at 10.5 s, 1.5 s are still missing.
        const double falta =
            std::chrono::duration<double>(kEspacamento - (t - ultima->second)).count();
        depois(
            f, falta,
            [origem](VigiaAOA& self, Ficha& ficha) {
                // Things may have changed during the wait: the origin is read from the record
                // again, because the user may have clicked, and any state other than these two
                // cancels the attempt.
                auto ptr = self.fichas_.at(ficha.serial);
                if (ficha.estado == Estado::aguardandoAcessorio) {
                    self.iniciarTroca(ptr, ficha.origem.value_or(origem));
                } else if (ficha.estado == Estado::trocando) {
                    // saiu keeps a record whose device left shortly after a reset, so a device
                    // that is gone by now has to be forgotten here.
                    if (!ficha.idNormal || !self.presentes_.contains(*ficha.idNormal))
                        self.esquecer(ptr);
                    else
                        self.iniciarTroca(ptr, ficha.origem.value_or(origem));
                }
            },
            false);
        return;
    }
    if (antes != Estado::aguardandoAcessorio) {
        f->estado = Estado::trocando;
        emitir_({UsbLinkEvent::Switching{f->serial}});
    }
    // Port and registry entry are written before the command, since the device comes back under
    // another id and is recognised only by its port. The registry entry also lets a later run
    // recognise it. A failed command takes both back, but ultimaTroca_ stays, so the spacing
    // counts failed attempts too.
    porLocal_[local] = f->serial;
    registro_->gravar({local, f->serial, agenda_->relogio().now()});
    ultimaTroca_[local] = t;
    const auto resultado = barramento_->trocarParaAcessorio(*f->idNormal, textos_);
    const auto* ok = std::get_if<ResultadoDaTroca::Ok>(&resultado.value);
    if (!ok) {
        logVigia().notice(usb(f->serial) +
                          "troca para acessório falhou: " + escapePeerText(resultado.descricao()));
        porLocal_.erase(local);
        registro_->apagar(local);
        // A failed repeat does not give up; the deadline of the first attempt is still running and
        // decides.
        if (antes == Estado::aguardandoAcessorio)
            return;
        cancelarPrazo(*f);
        naoRespondeu(f, std::holds_alternative<ResultadoDaTroca::SemAOA>(resultado.value)
                            ? UsbUnresponsiveReason::noAccessorySupport
                            : UsbUnresponsiveReason::appTimeout);
        return;
    }
    logVigia().info(usb(f->serial) + "START (AOA " + std::to_string(ok->versao) +
                    ") origem=" + (origem == UsbOriginKind::clicked ? "clicked" : "automatic"));
    f->estado = Estado::aguardandoAcessorio;
    if (antes == Estado::aguardandoAcessorio)
        return;
    cancelarPrazo(*f);
    // Only a notice, so it is not kept as the deadline; it would otherwise be replaced by the one
    // set next.
    depois(
        f, 3,
        [](VigiaAOA& self, Ficha& ficha) {
            if (ficha.estado == Estado::aguardandoAcessorio)
                self.emitir_({UsbLinkEvent::AwaitingMacAllow{ficha.serial}});
        },
        false);
    depois(
        f, 60,
        [](VigiaAOA& self, Ficha& ficha) {
            if (ficha.estado == Estado::aguardandoAcessorio)
                self.prazoVencido(self.fichas_.at(ficha.serial),
                                  UsbUnresponsiveReason::macAllowTimeout);
        },
        true);
}

// Matches a device that is already in accessory mode to a record. The port decides, first through
// this run's records and then through the stored switches. A device that matches neither is left
// untouched.
void VigiaAOA::chegouEmModoAcessorio(const AparelhoUSB& a) {
    const auto local = a.locationId;
    if (const auto nome = porLocal_.find(local); nome != porLocal_.end()) {
        if (const auto it = fichas_.find(nome->second); it != fichas_.end()) {
            const auto f = it->second;
            f->idAcessorio = a.id;
            // The device came back in accessory mode, so a later arrival in normal mode must not
            // be taken for the return from that reset.
            reiniciados_.erase(local);
            if (f->estado == Estado::aguardandoAcessorio) {
                cancelarPrazo(*f);
                // A tablet whose app has answered before gets 15 seconds, an unknown one 45.
                abrirCanal(f, registro_->jaAbriu(f->serial) ? 15 : 45, false);
            } else if (f->estado == Estado::naoRespondeu) {
                // The record stays unresponsive while the link is tried quietly; a status or a
                // connection from the tablet moves it on.
                if (!f->enlace)
                    tentarAbrirCanal(f, 0);
            } else {
                // The accessory turned up without a pending switch, so it is treated as resumed:
                // after 3 seconds of silence it is reset instead of being reported as
                // unresponsive.
                abrirCanal(f, 3, true);
            }
            return;
        }
    }
    // No record in this run knows the port, so the device may still be in accessory mode from an
    // earlier run.
    const auto trocas = registro_->trocas();
    const auto troca = std::find_if(trocas.begin(), trocas.end(),
                                    [&](const auto& t) { return t.locationId == local; });
    if (troca != trocas.end()) {
        // An entry 599 s old is accepted, one of 600 s is deleted. After that the device counts as
        // someone else's and control falls through to the log below.
        if (agenda_->relogio().now() - troca->hora >= kValidadeDoRegistro) {
            registro_->apagar(local);
        } else {
            // The record only lets the device be reopened; the link counts as
            // automatic until the user picks it in this run.
            FichaPtr f;
            if (const auto it = fichas_.find(troca->serial); it != fichas_.end())
                f = it->second;
            else
                f = std::make_shared<Ficha>(troca->serial, UsbDeviceInfo{});
            f->info = {troca->serial, a.vid, a.pid, a.nome, local};
            f->locationId = local;
            f->origem = UsbOriginKind::automatic;
            f->idAcessorio = a.id;
            fichas_[troca->serial] = f;
            porLocal_[local] = troca->serial;
            logVigia().info(usb(troca->serial) + "2D0x reconhecido pelo registro da última troca");
            abrirCanal(f, 3, true);
            return;
        }
    }
    // insert reports whether the id was new, so the message appears once per plug-in; saiu removes
    // the id again.
    if (alheiosAvisados_.insert(a.id).second) {
        char texto[16];
        std::snprintf(texto, sizeof texto, "0x%08x", local);
        logVigia().info(std::string("usb 2D0x alheio em ") + texto + ": não tocado");
    }
}

// Starts the wait for the app and sets its deadline. The first channel attempt may fail without
// harm, because tentarAbrirCanal repeats it while the deadline runs.
void VigiaAOA::abrirCanal(const FichaPtr& f, double prazo, bool retomado) {
    cancelarPrazo(*f);
    f->estado = Estado::aguardandoApp;
    f->retomado = retomado;
    // A record restored from the registry has not been announced yet, and listeners need the
    // arrival before AwaitingApp.
    if (!f->anunciado) {
        f->anunciado = true;
        emitir({f->info, false});
    }
    emitir_({UsbLinkEvent::AwaitingApp{f->serial}});
    if (!f->enlace)
        tentarAbrirCanal(f, 0);
    depois(
        f, prazo,
        [](VigiaAOA& self, Ficha& ficha) {
            if (ficha.estado != Estado::aguardandoApp)
                return;
            auto ptr = self.fichas_.at(ficha.serial);
            // retomado is read when the deadline expires, not when it is set.
            if (ficha.retomado)
                self.retomadoSemResposta(ptr);
            else
                self.prazoVencido(ptr, UsbUnresponsiveReason::appTimeout);
        },
        true);
}

// Tries up to ten times, 0.2 s apart, so the last attempt comes about 1.8 s after the first. Each
// round checks for a link again, because an interface event may have opened one in between. After
// the tenth failure only the log is written; the deadline from abrirCanal still decides the
// outcome.
void VigiaAOA::tentarAbrirCanal(const FichaPtr& f, int tentativa) {
    if (!ativo_ || !atual(f) || f->enlace || !f->idAcessorio)
        return;
    std::shared_ptr<CanalUSB> canal;
    try {
        canal = barramento_->abrirCanal(f->locationId);
    } catch (const std::exception& erro) {
        if (tentativa + 1 >= 10) {
            logVigia().notice(usb(f->serial) + "interface do acessório não abriu: " + erro.what());
            return;
        }
        depois(
            f, 0.2,
            [tentativa](VigiaAOA& self, Ficha& ficha) {
                self.tentarAbrirCanal(self.fichas_.at(ficha.serial), tentativa + 1);
            },
            false);
        return;
    }
    criarEnlace(f, std::move(canal));
}

void VigiaAOA::criarEnlace(const FichaPtr& f, std::shared_ptr<CanalUSB> canal) {
    // The callbacks must exist before the link they belong to, so they share this box, which is
    // filled once the link is created. It holds the link weakly; a strong pointer would let the
    // link keep itself alive through its own observer.
    auto caixa = std::make_shared<std::weak_ptr<EnlaceAOA>>();
    const auto serial = f->serial;
    // Acts only for the record's current link.
    auto comFicha = [fraco = weak_from_this(), serial, caixa](auto acao) {
        return [fraco, serial, caixa, acao](auto... argumentos) {
            auto self = fraco.lock();
            if (!self)
                return;
            const auto it = self->fichas_.find(serial);
            if (it == self->fichas_.end() || !it->second->enlace ||
                it->second->enlace != caixa->lock())
                return;
            acao(*self, it->second, argumentos...);
        };
    };
    // The relay's functions hold the shared state itself and not the watcher, so a port can still
    // be unregistered after the watcher is gone.
    auto compartilhado = compartilhado_;
    DependenciasDoRepasse dependencias{
        porta_,
        [compartilhado](std::uint16_t porta, const UsbOrigin& origem) {
            compartilhado->registrar(porta, origem);
        },
        [compartilhado](std::uint16_t porta) { compartilhado->desregistrar(porta); }};
    EnlaceAOA::Observador observador{
        comFicha([](VigiaAOA& s, const FichaPtr& f, std::uint8_t c) { s.statusDoTablet(f, c); }),
        comFicha([](VigiaAOA& s, const FichaPtr& f) { s.abriuConexao(f); }),
        comFicha([](VigiaAOA& s, const FichaPtr& f, std::string t) { s.falhaNoEnlace(f, t); }),
        comFicha([](VigiaAOA& s, const FichaPtr& f, std::string t) { s.desalinhado(f, t); }),
        comFicha([](VigiaAOA& s, const FichaPtr& f, std::string t) { s.enlaceTerminou(f, t); }),
    };
    auto enlace =
        EnlaceAOA::criar(serial, {serial, f->origem.value_or(UsbOriginKind::automatic)},
                         std::move(canal), fila_, std::move(dependencias), std::move(observador));
    *caixa = enlace;
    // Set before iniciar, together with the box above; a callback that arrives while the link
    // starts would otherwise be dropped as foreign.
    f->enlace = enlace;
    enlace->iniciar();
    atualizarRenovacao();
}

// A status of any code proves that the app is running, so the serial is marked and gets the
// shorter deadline next time. It also brings back a record that was given up as unresponsive. Once
// linked, only the event is passed on.
void VigiaAOA::statusDoTablet(const FichaPtr& f, std::uint8_t code) {
    registro_->marcarQueAbriu(f->serial);
    emitir_({UsbLinkEvent::TabletStatus{f->serial, code}});
    if (f->estado == Estado::enlacado)
        return;
    f->estado = Estado::aguardandoApp;
    f->retomado = false;
    // From here the wait is on the user and has no limit, except for code 1, which gets 300
    // seconds to pair.
    cancelarPrazo(*f);
    if (code == 1)
        depois(
            f, 300,
            [](VigiaAOA& self, Ficha& ficha) {
                if (ficha.estado == Estado::aguardandoApp)
                    self.prazoVencido(self.fichas_.at(ficha.serial),
                                      UsbUnresponsiveReason::pairingTimeout);
            },
            true);
}

// Runs for each connection the tablet opens, but Linked is sent only on the change of state. Every
// call renews the registry entry, and a linked record has no deadline.
void VigiaAOA::abriuConexao(const FichaPtr& f) {
    registro_->marcarQueAbriu(f->serial);
    registro_->gravar({f->locationId, f->serial, agenda_->relogio().now()});
    cancelarPrazo(*f);
    f->retomado = false;
    if (f->estado != Estado::enlacado) {
        f->estado = Estado::enlacado;
        emitir_({UsbLinkEvent::Linked{f->serial}});
    }
}

// The device may still be plugged in, so the record stays in fichas_ until saiu; removidoAnunciado
// keeps esquecer from sending Removed a second time.
void VigiaAOA::enlaceTerminou(const FichaPtr& f, const std::string& texto) {
    logVigia().notice(usb(f->serial) + "enlace terminou: " + escapePeerText(texto));
    fecharEnlace(*f);
    cancelarPrazo(*f);
    atualizarRenovacao();
    if (f->anunciado && !f->removidoAnunciado) {
        f->removidoAnunciado = true;
        emitir_({UsbLinkEvent::Removed{f->serial}});
    }
}

// Decides whether a departure is real or part of a switch or reset. A normal device that leaves
// while the accessory is awaited is just changing mode, and one that leaves within 30 seconds of a
// reset is expected back; both keep their record. Anything else is forgotten.
void VigiaAOA::saiu(std::uint64_t id) {
    const auto it = presentes_.find(id);
    if (it == presentes_.end())
        return;
    const AparelhoUSB a = it->second;
    presentes_.erase(it);
    alheiosAvisados_.erase(id);
    const bool acessorio = PoliticaUSB::emModoAcessorio(a.vid, a.pid);
    std::string serial = a.serial;
    // In accessory mode the record is found by port, as on arrival, and not by the serial the
    // device reports.
    if (acessorio) {
        const auto nome = porLocal_.find(a.locationId);
        if (nome == porLocal_.end())
            return;
        serial = nome->second;
    }
    const auto ficha = fichas_.find(serial);
    if (ficha == fichas_.end())
        return;
    const auto f = ficha->second;
    const auto reinicio = reiniciados_.find(a.locationId);
    const bool recente = reinicio != reiniciados_.end() && reinicio->second.serial == serial &&
                         agora() - reinicio->second.quando < kJanelaDeReinicio;
    // The id must match: the departure of an old id may arrive after the record has taken a new
    // one, and must not clear it.
    if (acessorio && f->idAcessorio == id) {
        f->idAcessorio.reset();
        fecharEnlace(*f);
        if (!recente)
            esquecer(f);
    } else if (!acessorio && f->idNormal == id) {
        f->idNormal.reset();
        if (f->estado != Estado::aguardandoAcessorio && !recente)
            esquecer(f);
    }
}

// Ends a record completely: deadline, link, Removed event, port, registry entry and reset mark.
// The renewal timer is checked last, when the record no longer counts.
void VigiaAOA::esquecer(const FichaPtr& f) {
    cancelarPrazo(*f);
    fecharEnlace(*f);
    if (f->anunciado && !f->removidoAnunciado) {
        f->removidoAnunciado = true;
        emitir_({UsbLinkEvent::Removed{f->serial}});
    }
    // f may have been replaced under the same serial; its successor must stay. The port check
    // below protects another serial in the same way.
    if (atual(f))
        fichas_.erase(f->serial);
    if (const auto nome = porLocal_.find(f->locationId);
        nome != porLocal_.end() && nome->second == f->serial) {
        porLocal_.erase(nome);
        registro_->apagar(f->locationId);
    }
    reiniciados_.erase(f->locationId);
    atualizarRenovacao();
}

// The record and any open link stay, so a late answer can still revive it and tentarDeNovo has
// something to work on.
void VigiaAOA::naoRespondeu(const FichaPtr& f, UsbUnresponsiveReason motivo) {
    cancelarPrazo(*f);
    f->estado = Estado::naoRespondeu;
    f->motivo = motivo;
    f->naoRespondeuEm = agora();
    emitir_({UsbLinkEvent::Unresponsive{f->serial, motivo}});
}

void VigiaAOA::prazoVencido(const FichaPtr& f, UsbUnresponsiveReason motivo) {
    cancelarPrazo(*f);
    // Resets an accessory device to bring it back to normal mode, with ficar so that its return
    // does not start anything. Only the reset limit gives an empty result and replaces the reason;
    // a reset that merely failed keeps it.
    if (f->idAcessorio && !reiniciar(f, VoltaDoReinicio::ficar))
        motivo = UsbUnresponsiveReason::tooManyResets;
    naoRespondeu(f, motivo);
}

// Resets the accessory device and notes what its return should mean. An empty result means the
// limit was reached; otherwise the bus's answer is passed on and the caller sets the state. Only
// successful resets count, and only they close the link.
std::optional<ResultadoDoReinicio> VigiaAOA::reiniciar(const FichaPtr& f, VoltaDoReinicio volta) {
    const auto t = agora();
    // With resets at 0, 100 and 200 s, a fourth at 250 s is refused; at 300 s the first one drops
    // out and a reset is possible again.
    std::erase_if(f->reinicios, [&](Tempo quando) { return t - quando >= kJanelaDeContagem; });
    if (f->reinicios.size() >= kTetoDeReinicios) {
        logVigia().notice(usb(f->serial) + "teto de reinícios atingido");
        return std::nullopt;
    }
    if (!f->idAcessorio)
        return ResultadoDoReinicio{ResultadoDoReinicio::Falhou{"aparelho fora do modo acessório"}};
    auto resultado = barramento_->reiniciar(*f->idAcessorio);
    if (const auto* dono = std::get_if<ResultadoDoReinicio::DonoExclusivo>(&resultado.value)) {
        logVigia().notice(usb(f->serial) + "reinício impossível: dono exclusivo " +
                          escapePeerText(dono->dono) + "; canal mantido");
        return resultado;
    }
    if (const auto* falhou = std::get_if<ResultadoDoReinicio::Falhou>(&resultado.value)) {
        logVigia().notice(usb(f->serial) + "reinício falhou: " + escapePeerText(falhou->motivo));
        return resultado;
    }
    f->reinicios.push_back(t);
    f->aposReinicio = volta;
    reiniciados_[f->locationId] = {f->serial, t};
    fecharEnlace(*f);
    atualizarRenovacao();
    // Forgets a device that never comes back. It is not the record's deadline, because
    // prazoVencido calls naoRespondeu right afterwards, and that cancels the deadline.
    depois(
        f, 30,
        [](VigiaAOA& self, Ficha& ficha) {
            if (!ficha.idNormal && !ficha.idAcessorio)
                self.esquecer(self.fichas_.at(ficha.serial));
        },
        false);
    logVigia().info(usb(f->serial) + "reiniciado (" + nomeDaVolta(volta) + ")");
    return resultado;
}

bool VigiaAOA::consumirVoltaDoReinicio(std::uint32_t local, const std::string& serial) {
    const auto it = reiniciados_.find(local);
    if (it == reiniciados_.end())
        return false;
    const Reinicio reinicio = it->second;
    // Erased whether or not it matches, so one reset explains at most one return.
    reiniciados_.erase(it);
    return reinicio.serial == serial && agora() - reinicio.quando < kJanelaDeReinicio;
}

void VigiaAOA::tentarDeNovo(const FichaPtr& f) {
    // Clears the failures but not the reset times, so repeated retries cannot get round the reset
    // limit.
    f->falhas.clear();
    f->origem = UsbOriginKind::clicked;
    if (f->enlace)
        f->enlace->definirOrigem({f->serial, UsbOriginKind::clicked});
    if (f->idAcessorio)
        abrirCanal(f, 15, false);
    else if (f->idNormal)
        iniciarTroca(f, UsbOriginKind::clicked);
}

// The third failure within 300 seconds gives up; two failures followed by a quiet period do not.
// The count is cleared at that point, so a later attempt starts fresh.
void VigiaAOA::falhaNoEnlace(const FichaPtr& f, const std::string& texto) {
    const auto t = agora();
    std::erase_if(f->falhas, [&](Tempo quando) { return t - quando >= kJanelaDeContagem; });
    f->falhas.push_back(t);
    logVigia().notice(usb(f->serial) + "falha " + std::to_string(f->falhas.size()) + "/" +
                      std::to_string(kFalhasParaDesistir) + ": " + escapePeerText(texto));
    if (f->falhas.size() >= kFalhasParaDesistir) {
        f->falhas.clear();
        prazoVencido(f, UsbUnresponsiveReason::linkFailures);
    }
}

// The byte stream is out of step, so the device is reset and switched again on its return. visto
// marks the time in between. If another owner holds the device exclusively, no reset is possible
// and the open link gets limparSujo instead.
void VigiaAOA::desalinhado(const FichaPtr& f, const std::string& texto) {
    logVigia().notice(usb(f->serial) + "fluxo desalinhado: " + escapePeerText(texto));
    const auto resultado = reiniciar(f, VoltaDoReinicio::trocarDeNovo);
    if (!resultado) {
        naoRespondeu(f, UsbUnresponsiveReason::tooManyResets);
    } else if (std::holds_alternative<ResultadoDoReinicio::Reiniciado>(resultado->value)) {
        f->estado = Estado::visto;
    } else if (std::holds_alternative<ResultadoDoReinicio::Falhou>(resultado->value)) {
        naoRespondeu(f, UsbUnresponsiveReason::linkFailures);
    } else if (f->enlace) {
        f->enlace->limparSujo();
    }
}

// A resumed device stayed silent, so it is reset and then judged by the policy like a new one. If
// an exclusive owner prevents the reset, it goes on waiting for the app without a deadline.
void VigiaAOA::retomadoSemResposta(const FichaPtr& f) {
    cancelarPrazo(*f);
    const auto resultado = reiniciar(f, VoltaDoReinicio::comoNovo);
    if (!resultado) {
        naoRespondeu(f, UsbUnresponsiveReason::tooManyResets);
    } else if (std::holds_alternative<ResultadoDoReinicio::Reiniciado>(resultado->value)) {
        f->estado = Estado::visto;
    } else if (std::holds_alternative<ResultadoDoReinicio::Falhou>(resultado->value)) {
        naoRespondeu(f, UsbUnresponsiveReason::appTimeout);
    } else {
        f->retomado = false;
    }
}

// Keeps one timer running as long as some record has a link, and stops it otherwise; call it after
// every change to links or records. Each round rewrites the registry time of linked devices, so
// their entries do not age out during a long session.
void VigiaAOA::atualizarRenovacao() {
    const bool algumEnlace = std::any_of(fichas_.begin(), fichas_.end(),
                                         [](const auto& par) { return par.second->enlace; });
    if (ativo_ && algumEnlace) {
        if (!renovacao_)
            renovacao_ = agenda_->depois(60, [fraco = weak_from_this()] {
                auto self = fraco.lock();
                if (!self)
                    return;
                // Must be cleared before the call below, which only sets a timer when none is
                // held.
                self->renovacao_.reset();
                for (const auto& [serial, f] : self->fichas_) {
                    const auto nome = self->porLocal_.find(f->locationId);
                    if (f->enlace && nome != self->porLocal_.end() && nome->second == serial)
                        self->registro_->gravar(
                            {f->locationId, serial, self->agenda_->relogio().now()});
                }
                self->atualizarRenovacao();
            });
        return;
    }
    if (renovacao_)
        renovacao_->cancelar();
    renovacao_.reset();
}

void VigiaAOA::parar() {
    if (!ativo_)
        return;
    // Cleared first, so bus events and user choices still queued on the strand return without
    // effect.
    ativo_ = false;
    if (renovacao_)
        renovacao_->cancelar();
    renovacao_.reset();
    barramento_->parar();
    for (auto& [serial, f] : fichas_) {
        cancelarPrazo(*f);
        fecharEnlace(*f);
        if (!f->idAcessorio)
            continue;
        // Goes to the bus directly, without the limit or the bookkeeping of reiniciar, since no
        // return is awaited. The registry entry is deleted only on success; a device left in
        // accessory mode keeps it, so a later run can recognise it.
        const auto resultado = barramento_->reiniciar(*f->idAcessorio);
        if (std::holds_alternative<ResultadoDoReinicio::Reiniciado>(resultado.value))
            registro_->apagar(f->locationId);
        else if (const auto* dono =
                     std::get_if<ResultadoDoReinicio::DonoExclusivo>(&resultado.value))
            logVigia().notice(usb(serial) + "fica em modo acessório: dono exclusivo " +
                              escapePeerText(dono->dono));
        else if (const auto* falhou = std::get_if<ResultadoDoReinicio::Falhou>(&resultado.value))
            logVigia().notice(usb(serial) +
                              "não voltou ao modo normal: " + escapePeerText(falhou->motivo));
    }
    // Dropping the records also disarms their remaining timers, which hold them weakly.
    // ultimaTroca_ is kept, so the spacing between switches still holds after a quick restart.
    fichas_.clear();
    presentes_.clear();
    porLocal_.clear();
    reiniciados_.clear();
}

}  // namespace quorveline
