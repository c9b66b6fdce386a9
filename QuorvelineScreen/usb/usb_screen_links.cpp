/*
 * Forwards the application's calls to a USB watcher that runs on its own strand. Calls that act on
 * devices are posted there and return at once; stop also posts but waits for the result, and
 * origin reads shared state directly. The policy travels through that same shared state, and the
 * watcher's events come back through a callback into the event stream. Queued work holds the
 * watcher by shared pointer, so it can outlive this object.
 */
#include "QuorvelineScreen/usb/usb_screen_links.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <future>

#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineScreen/usb/agenda_asio.h"
#include "QuorvelineScreen/usb/estado_compartilhado.h"
#include "QuorvelineScreen/usb/libusb/barramento_libusb.h"
#include "QuorvelineScreen/usb/politica_usb.h"
#include "QuorvelineScreen/usb/registro_de_trocas_defaults.h"
#include "QuorvelineScreen/usb/vigia_aoa.h"

namespace quorveline {

struct UsbScreenLinks::Interno {
    asio::any_io_executor fila;
    std::shared_ptr<EstadoCompartilhado> compartilhado;
    std::shared_ptr<VigiaAOA> vigia;
};

// defaults is passed on as a copy because the registry built in the braces shares it.
UsbScreenLinks::UsbScreenLinks(asio::io_context& io, std::shared_ptr<Defaults> defaults,
                               const std::string& macDeviceId, bool macLanguageIsPortuguese,
                               ProvedorDePorta loopbackPort)
    : UsbScreenLinks(
          io, defaults, macDeviceId, macLanguageIsPortuguese, std::move(loopbackPort),
          {std::make_shared<BarramentoLibusb>(),
           std::make_shared<RegistroDeTrocasDefaults>(defaults), SystemClock::shared(), nullptr}) {}

UsbScreenLinks::UsbScreenLinks(asio::io_context& io, std::shared_ptr<Defaults> defaults,
                               const std::string& macDeviceId, bool macLanguageIsPortuguese,
                               ProvedorDePorta loopbackPort, Dependencias dependencias)
    : defaults_(std::move(defaults)), interno_(std::make_unique<Interno>()) {
    interno_->fila = asio::make_strand(io);
    interno_->compartilhado = std::make_shared<EstadoCompartilhado>();
    auto agenda = std::make_shared<AgendaAsio>(interno_->fila, dependencias.relogio);
    // A copy shares the stream's state, so work still queued after this object
    // is gone emits into a finished stream instead of a freed one.
    auto eventos = events_;
    interno_->vigia = VigiaAOA::criar(
        interno_->fila, dependencias.barramento, std::move(agenda), dependencias.registro,
        PoliticaUSB::textosDoAcessorio(macDeviceId, macLanguageIsPortuguese),
        interno_->compartilhado, std::move(loopbackPort),
        [eventos, observador = dependencias.observador](UsbLinkEvent evento) mutable {
            // The observer sees the event first, because emit takes it by move.
            if (observador)
                observador(evento);
            eventos.emit(std::move(evento));
        });
}

UsbScreenLinks::~UsbScreenLinks() {
    events_.finish();
    // Stops watching without waiting; the work keeps the watcher alive.
    asio::post(interno_->fila, [vigia = interno_->vigia] { vigia->parar(); });
}

void UsbScreenLinks::setPolicy(const UsbPolicy& policy) {
    // Stored before the post, so politicaMudou finds the new policy when it runs.
    interno_->compartilhado->definirPolitica(policy);
    asio::post(interno_->fila, [vigia = interno_->vigia] { vigia->politicaMudou(); });
}

void UsbScreenLinks::start() {
    // Only an explicit false blocks the start; a missing value compares unequal to false and lets
    // it through.
    if (defaults_->boolValue(switchDefaultsKey) == false)
        return;
    asio::post(interno_->fila, [vigia = interno_->vigia] { vigia->iniciar(); });
}

// Waits on the calling thread until parar has run, which is also why the lambda may hold feito by
// reference. Some other thread must be running the io_context: a call from the strand itself, or
// from its only thread, would wait forever.
void UsbScreenLinks::stop() {
    std::promise<void> feito;
    asio::post(interno_->fila, [vigia = interno_->vigia, &feito] {
        vigia->parar();
        feito.set_value();
    });
    feito.get_future().wait();
}

void UsbScreenLinks::use(const std::string& serial) {
    asio::post(interno_->fila, [vigia = interno_->vigia, serial] { vigia->usar(serial); });
}

void UsbScreenLinks::ignore(const std::string& serial) {
    asio::post(interno_->fila, [vigia = interno_->vigia, serial] { vigia->ignorar(serial); });
}

void UsbScreenLinks::retry(const std::string& serial) {
    asio::post(interno_->fila, [vigia = interno_->vigia, serial] { vigia->tentarDeNovo(serial); });
}

std::optional<UsbOrigin> UsbScreenLinks::origin(std::uint16_t loopbackPort) const {
    // Answered on the caller's thread without a trip through the strand.
    return interno_->compartilhado->origem(loopbackPort);
}

void UsbScreenLinks::forgetOpenedSerials(const std::vector<std::string>& serials,
                                         std::shared_ptr<Defaults> defaults) {
    if (serials.empty())
        return;
    RegistroDeTrocasDefaults(std::move(defaults))
        .esquecer(std::set<std::string>(serials.begin(), serials.end()));
}

ProvedorDePorta provedorDoListener(std::weak_ptr<ControlServer> servidor) {
    return [servidor](RespostaDaPorta resposta) {
        // Held weakly, so this provider does not keep the server alive. Once the server is gone
        // the answer comes at once, on the calling thread, as port 0 with an error.
        auto server = servidor.lock();
        if (!server) {
            resposta(0, std::make_exception_ptr(Error("servidor de controle parado")));
            return;
        }
        // Answered on the server's strand, where the answer only posts to the
        // link's own: nobody waits for the listener.
        server->startLoopbackListener(std::move(resposta));
    };
}

}  // namespace quorveline
