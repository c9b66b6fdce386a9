/*
 * Watches the USB bus through libusb and carries out resets, accessory switches and accessory
 * channels on it. Hotplug callbacks fill a table of referenced devices under numeric ids and pass
 * events to the watcher; reiniciar() and trocarParaAcessorio() look a device up there by id,
 * abrirCanal() by port path. The bus, its event thread and every open channel share one Estado,
 * which owns the libusb context and so outlives them all. iniciar() must come first, since the
 * table is empty before it and again after parar().
 */
#include "QuorvelineScreen/usb/libusb/barramento_libusb.h"

#include <libusb-1.0/libusb.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "QuorvelineScreen/usb/politica_usb.h"

namespace quorveline {

namespace {

constexpr unsigned kTempoDeControleMs = 1000;
// Limit for one bulk transfer, not for a whole block. Closing a channel waits for the transfer in
// flight, so it can take about this long.
constexpr unsigned kTempoDeEscritaMs = 5000;
constexpr int kTamanhoDaLeitura = 65536;

std::string codigoHex(int codigo) {
    char texto[16];
    // The cast shows negative libusb codes in two's complement: -1 becomes 0xffffffff. The text is
    // always 10 characters, which fits with its terminator.
    std::snprintf(texto, sizeof texto, "0x%08x", static_cast<std::uint32_t>(codigo));
    return texto;
}

std::string erroLibusb(int codigo) {
    return std::string(libusb_strerror(codigo)) + " codigo=" + codigoHex(codigo);
}

std::vector<std::uint8_t> portasDe(libusb_device* dispositivo) {
    std::uint8_t portas[8];
    const int n = libusb_get_port_numbers(dispositivo, portas, 8);
    // A negative count is an error and zero means a device without a port path, such as a root
    // hub; both give an empty list.
    return n > 0 ? std::vector<std::uint8_t>(portas, portas + n) : std::vector<std::uint8_t>{};
}

// bus << 24, then one nibble per port from the root down.
std::uint32_t localDe(libusb_device* dispositivo) {
    std::uint32_t local = std::uint32_t{libusb_get_bus_number(dispositivo)} << 24;
    const auto portas = portasDe(dispositivo);
    // Bus 3 with ports 1 and 4 gives 0x03000000 | 0x00100000 | 0x00040000 = 0x03140000. Six ports
    // fill the low 24 bits; a seventh would need a negative shift.
    for (std::size_t i = 0; i < portas.size() && i < 6; ++i)
        local |= std::uint32_t{portas[i] & 0xFu} << (20 - 4 * i);
    return local;
}

// Reads one attribute from the kernel's directory for the device, named by bus and port path: bus
// 3 with ports 1 and 4 is "3-1.4". A missing file or attribute gives an empty string, which
// tratar() replaces with a fallback.
std::string lerSysfs(libusb_device* dispositivo, const char* atributo) {
    std::string nome = std::to_string(libusb_get_bus_number(dispositivo)) + "-";
    const auto portas = portasDe(dispositivo);
    if (portas.empty())
        return {};
    for (std::size_t i = 0; i < portas.size(); ++i)
        nome += (i ? "." : "") + std::to_string(portas[i]);
    std::ifstream arquivo("/sys/bus/usb/devices/" + nome + "/" + atributo);
    std::string valor;
    std::getline(arquivo, valor);
    return valor;
}

// Calls f for each alternate setting, so an interface that has several is seen several times and f
// must tolerate repeats. The first configuration stands in when no active one can be read; if that
// fails too, f is not called. The descriptor is freed on return, so f must not keep references
// into it.
template <typename F>
void paraCadaInterface(libusb_device* dispositivo, F&& f) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dispositivo, &config) != 0 &&
        libusb_get_config_descriptor(dispositivo, 0, &config) != 0)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting; ++a)
            f(config->interface[i].altsetting[a]);
    libusb_free_config_descriptor(config);
}

bool temInterfaceZero(libusb_device* dispositivo) {
    bool tem = false;
    paraCadaInterface(dispositivo, [&](const libusb_interface_descriptor& i) {
        tem = tem || i.bInterfaceNumber == 0;
    });
    return tem;
}

// The accessory interface as a byte channel: an asynchronous 64 KiB bulk read
// resubmitted on its own event thread (so closing can cancel it), blocking
// whole-block writes.
class CanalAcessorio final : public CanalUSB, public std::enable_shared_from_this<CanalAcessorio> {
  public:
    CanalAcessorio(std::shared_ptr<BarramentoLibusb::Estado> dono, libusb_context* contexto,
                   libusb_device_handle* aparelho, std::uint8_t entrada, std::uint8_t saida,
                   int maxPacote)
        : dono_(std::move(dono)),
          contexto_(contexto),
          aparelho_(aparelho),
          entrada_(entrada),
          saida_(saida),
          maxPacote_(maxPacote) {}
    // encerrar() does its work once, so destroying a channel that was already closed is harmless.
    ~CanalAcessorio() override { encerrar(); }

    void iniciar(AoReceber aoReceber, AoTerminar aoTerminar) override {
        {
            std::lock_guard lock(trava_);
            aoReceber_ = std::move(aoReceber);
            aoTerminar_ = std::move(aoTerminar);
        }
        leitura_ = libusb_alloc_transfer(0);
        buffer_.resize(kTamanhoDaLeitura);
        // A timeout of 0 lets the read wait indefinitely for data. The transfer points at this
        // object and its buffer, so both must stay put until the last callback.
        libusb_fill_bulk_transfer(leitura_, aparelho_, entrada_, buffer_.data(), kTamanhoDaLeitura,
                                  &CanalAcessorio::leu, this, 0);
        const int codigo = libusb_submit_transfer(leitura_);
        if (codigo != 0) {
            // Marks the read as over, so that encerrar() does not cancel it and does free the
            // transfer. The end is reported on the caller's thread here, before iniciar() returns.
            leituraAcabou_ = true;
            avisarFim("leitura terminou: " + std::string(libusb_strerror(codigo)));
            return;
        }
        linha_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "qrvl-aoa-rx");
            while (!leituraAcabou_.load()) {
                // Waits at most 200 ms per round, then looks at leituraAcabou_ again. The bus's
                // event thread serves the same context, so leu() may run on either thread.
                timeval espera{0, 200000};
                int acabou = leituraAcabou_.load();
                libusb_handle_events_timeout_completed(contexto_, &espera, &acabou);
            }
        });
    }

    // A channel whose reading has ended refuses the block up front with nothing sent, which the
    // caller sees as a failure that is not partial. Otherwise the block goes out in pieces, with
    // the packet size of the OUT endpoint as the unit handed to escreverEmPedacos.
    ResultadoDaEscrita escrever(const std::vector<std::uint8_t>& bloco) override {
        {
            std::lock_guard lock(trava_);
            if (morto_)
                return ResultadoDaEscrita::falhou(false);
        }
        return escreverEmPedacos(bloco, maxPacote_, [this](const std::uint8_t* dados, int n) {
            // One transfer at a time under this lock: closing waits for it
            // rather than freeing the handle under a transfer in flight.
            std::lock_guard escrita(escrita_);
            // The channel may be closed between two pieces of a block. The handle is invalid from
            // then on, so the remaining pieces fail without touching it.
            if (fechado_)
                return ResultadoDoEnvio{LIBUSB_ERROR_NO_DEVICE, 0};
            int transferidos = 0;
            const int codigo =
                libusb_bulk_transfer(aparelho_, saida_, const_cast<std::uint8_t*>(dados), n,
                                     &transferidos, kTempoDeEscritaMs);
            return ResultadoDoEnvio{codigo, transferidos};
        });
    }

    // The order matters: silence the callbacks, cancel the read, wait for the event thread, shut
    // out writers, and only then release the interface and close the handle that all of them use.
    void encerrar() override {
        {
            std::lock_guard lock(trava_);
            morto_ = true;
            // Marks the end as already reported, so the cancellation below does not reach
            // aoTerminar_.
            terminouAvisado_ = true;
            if (destruido_)
                return;
            destruido_ = true;
        }
        // Cancelling is asynchronous: leu() is called once more with the cancelled status and sets
        // leituraAcabou_, which lets the event thread leave its loop.
        if (leitura_ && !leituraAcabou_.load())
            libusb_cancel_transfer(leitura_);
        if (linha_.joinable()) {
            // A callback running on the event thread may be what closes the channel, and a thread
            // cannot join itself.
            if (linha_.get_id() == std::this_thread::get_id())
                linha_.detach();
            else
                linha_.join();
        }
        {
            // Taking escrita_ waits for a transfer in flight; later pieces then see fechado_.
            std::lock_guard escrita(escrita_);
            fechado_ = true;
        }
        libusb_release_interface(aparelho_, 0);
        libusb_close(aparelho_);
        if (leitura_ && leituraAcabou_.load())
            libusb_free_transfer(leitura_);
        leitura_ = nullptr;
    }

  private:
    // Completion of the single read transfer. A completed read is handed on and the same transfer
    // submitted again; any other status, a failed resubmission or a closed channel ends the
    // reading.
    static void LIBUSB_CALL leu(libusb_transfer* transferencia) {
        auto* self = static_cast<CanalAcessorio*>(transferencia->user_data);
        if (transferencia->status == LIBUSB_TRANSFER_COMPLETED) {
            AoReceber receber;
            bool morto = false;
            {
                std::lock_guard lock(self->trava_);
                // Copied under the lock and called outside it, because the receiver may call
                // encerrar() or escrever(), which take the same lock.
                receber = self->aoReceber_;
                morto = self->morto_;
            }
            // Empty completions are skipped but the read goes on. The bytes are copied into a
            // vector before the buffer is submitted again and overwritten.
            if (transferencia->actual_length > 0 && receber && !morto)
                receber(
                    {transferencia->buffer, transferencia->buffer + transferencia->actual_length});
            if (!morto) {
                const int codigo = libusb_submit_transfer(transferencia);
                if (codigo == 0)
                    return;
                self->leituraAcabou_ = true;
                self->avisarFim("leitura terminou: " + std::string(libusb_strerror(codigo)));
                return;
            }
        }
        // Set before the report, so that a listener which closes the channel from inside it finds
        // no read left to cancel. A completed read on a closed channel also ends here, but
        // avisarFim() then stays silent.
        self->leituraAcabou_ = true;
        const char* motivo = transferencia->status == LIBUSB_TRANSFER_NO_DEVICE ? "aparelho saiu"
                             : transferencia->status == LIBUSB_TRANSFER_CANCELLED
                                 ? "cancelada"
                                 : "falha na transferência";
        self->avisarFim("leitura terminou: " + std::string(motivo));
    }

    // Reports the end at most once. It also marks the channel dead, so later writes fail at once
    // even before anyone calls encerrar().
    void avisarFim(const std::string& texto) {
        AoTerminar avisar;
        {
            std::lock_guard lock(trava_);
            const bool jaMorto = morto_;
            morto_ = true;
            if (!jaMorto && !terminouAvisado_) {
                terminouAvisado_ = true;
                avisar = aoTerminar_;
            }
        }
        if (avisar)
            avisar(texto);
    }

    // Keeps the libusb context alive: Estado's destructor calls libusb_exit, which must not happen
    // while this channel holds a handle.
    std::shared_ptr<BarramentoLibusb::Estado> dono_;
    libusb_context* contexto_;
    // Owned by the channel, together with the claim on interface 0; encerrar() gives both back.
    libusb_device_handle* aparelho_;
    std::uint8_t entrada_;
    std::uint8_t saida_;
    int maxPacote_;
    // Guards the two callbacks and the three flags morto_, terminouAvisado_ and destruido_. It is
    // not held during transfers or callbacks.
    std::mutex trava_;
    std::mutex escrita_;
    bool fechado_ = false;  // under escrita_
    // No more data or writes: set when reading ends or the channel is closed, and never cleared.
    bool morto_ = false;
    bool terminouAvisado_ = false;
    // Closing has begun, so a second encerrar() returns at once.
    bool destruido_ = false;
    AoReceber aoReceber_;
    AoTerminar aoTerminar_;
    libusb_transfer* leitura_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::atomic<bool> leituraAcabou_{false};
    std::thread linha_;
};

}  // namespace

// State shared by the bus, its event thread and the open channels. The context is released with
// the last of them, so a channel may outlive the BarramentoLibusb that opened it.
struct BarramentoLibusb::Estado {
    ~Estado() {
        if (contexto)
            libusb_exit(contexto);
    }

    libusb_context* contexto = nullptr;
    std::mutex trava;
    // Each key holds a libusb reference, which keeps the pointer from being reused for another
    // device while it is in the map.
    std::map<libusb_device*, std::uint64_t> ids;
    // Not reset by parar(), so ids stay distinct when watching is started again.
    std::uint64_t chegadas = 0;
    Poster fila;
    AoEvento aoEvento;
    // True while iniciar() registers the hotplug callback; entregar() then calls the watcher
    // directly instead of posting.
    bool enumerando = false;
    bool observando = false;
    libusb_hotplug_callback_handle gancho = 0;
    std::atomic<bool> parando{false};
    // Serves libusb events from iniciar() until parar() joins it.
    std::thread eventos;
    // Locations whose accessory interface this process holds.
    std::vector<std::pair<std::uint32_t, std::weak_ptr<CanalUSB>>> canais;

    // Passes one event to the watcher: directly during the initial enumeration or when there is no
    // poster, otherwise through the poster. The callback is copied under the lock and called
    // outside it, since the watcher may call back into the bus and lock again. A posted event
    // carries its own copy of the callback, so it can still arrive after parar().
    void entregar(EventoDoBarramento evento) {
        AoEvento aoEvento;
        Poster fila;
        bool agora = false;
        {
            std::lock_guard lock(trava);
            aoEvento = this->aoEvento;
            fila = this->fila;
            agora = enumerando;
        }
        if (!aoEvento)
            return;
        if (agora || !fila)
            aoEvento(evento);
        else
            fila([aoEvento, evento] { aoEvento(evento); });
    }

    // Referenced by the caller; null when the id is no longer on the bus.
    libusb_device* porId(std::uint64_t id) {
        std::lock_guard lock(trava);
        for (const auto& [dispositivo, esteId] : ids)
            if (esteId == id)
                return libusb_ref_device(dispositivo);
        return nullptr;
    }

    // Tells whether a channel opened here is still alive at this location. Expired entries may
    // linger in the list until the next abrirCanal(), so they are tested, not just matched.
    bool canalNosso(std::uint32_t local) {
        std::lock_guard lock(trava);
        for (const auto& [l, canal] : canais)
            if (l == local && !canal.expired())
                return true;
        return false;
    }

    static int LIBUSB_CALL mudou(libusb_context*, libusb_device* dispositivo,
                                 libusb_hotplug_event evento, void* dados) {
        static_cast<Estado*>(dados)->tratar(dispositivo, evento);
        // Returning 0 keeps the callback registered; 1 would make libusb remove it.
        return 0;
    }

    // Turns a hotplug notice into events. An arrival enters the table before it is announced, so a
    // watcher that reacts at once can already use the id.
    void tratar(libusb_device* dispositivo, libusb_hotplug_event evento) {
        if (evento == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
            std::uint64_t id = 0;
            {
                std::lock_guard lock(trava);
                const auto it = ids.find(dispositivo);
                // A device that never entered the table was never announced, so its departure is
                // not either.
                if (it == ids.end())
                    return;
                id = it->second;
                ids.erase(it);
            }
            // Drops the reference the table held for this key.
            libusb_unref_device(dispositivo);
            entregar({EventoDoBarramento::Saiu{id}});
            return;
        }
        libusb_device_descriptor descritor{};
        libusb_get_device_descriptor(dispositivo, &descritor);
        AparelhoUSB aparelho;
        aparelho.vid = descritor.idVendor;
        aparelho.pid = descritor.idProduct;
        aparelho.locationId = localDe(dispositivo);
        aparelho.serial = lerSysfs(dispositivo, "serial");
        aparelho.nome = lerSysfs(dispositivo, "product");
        if (aparelho.nome.empty())
            aparelho.nome = "Android";
        // Keeps the promise that serial is never empty. The substitute follows the port path, so
        // it stays the same when the device re-enumerates on that port: location 0x03140000 gives
        // "loc-03140000".
        if (aparelho.serial.empty()) {
            char texto[16];
            std::snprintf(texto, sizeof texto, "loc-%08x", aparelho.locationId);
            aparelho.serial = texto;
        }
        {
            std::lock_guard lock(trava);
            // A repeated arrival of a device already in the table is ignored, so it gets neither a
            // second id nor a second reference.
            if (ids.contains(dispositivo))
                return;
            // Arrival count, bus and address packed together: the third arrival, on bus 1 at
            // address 5, gets 0x30000 | 0x100 | 0x05 = 0x30105. The count makes the id new even
            // when bus and address repeat.
            aparelho.id = (++chegadas << 16) |
                          (std::uint64_t{libusb_get_bus_number(dispositivo)} << 8) |
                          libusb_get_device_address(dispositivo);
            ids[libusb_ref_device(dispositivo)] = aparelho.id;
        }
        entregar({EventoDoBarramento::Chegou{aparelho}});
        // Follows Chegou, so the watcher knows the device before it hears of its accessory
        // interface.
        if (PoliticaUSB::emModoAcessorio(aparelho.vid, aparelho.pid) &&
            temInterfaceZero(dispositivo))
            entregar({EventoDoBarramento::InterfaceDeAcessorio{aparelho.locationId}});
    }
};

BarramentoLibusb::BarramentoLibusb() : estado_(std::make_shared<Estado>()) {}

BarramentoLibusb::~BarramentoLibusb() {
    parar();
}

// Starts watching. observando is not guarded by the lock, so calls to iniciar() and parar() must
// not overlap.
bool BarramentoLibusb::iniciar(Poster fila, AoEvento aoEvento) {
    auto& e = *estado_;
    if (e.observando)
        return true;
    // The context is kept across parar() and failed starts, and a later call reuses it.
    if (!e.contexto && libusb_init(&e.contexto) != 0) {
        e.contexto = nullptr;
        return false;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return false;
    {
        // Released before registration: libusb calls mudou() for devices already present from
        // inside that call, and tratar() takes this same lock.
        std::lock_guard lock(e.trava);
        e.fila = std::move(fila);
        e.aoEvento = std::move(aoEvento);
        e.enumerando = true;
    }
    const int codigo = libusb_hotplug_register_callback(
        e.contexto,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &Estado::mudou, &e, &e.gancho);
    {
        std::lock_guard lock(e.trava);
        // From here on events go through the poster, as they come from the event thread.
        e.enumerando = false;
    }
    if (codigo != 0) {
        std::lock_guard lock(e.trava);
        e.aoEvento = nullptr;
        return false;
    }
    e.observando = true;
    e.parando = false;
    // The thread starts only after enumeration, and holds its own share of the state and so of the
    // context.
    e.eventos = std::thread([estado = estado_] {
        ::pthread_setname_np(::pthread_self(), "qrvl-usb-events");
        while (!estado->parando.load()) {
            // Bounds each wait to 200 ms, so the loop notices parando soon after parar() sets it.
            timeval espera{0, 200000};
            libusb_handle_events_timeout_completed(estado->contexto, &espera, nullptr);
        }
    });
    return true;
}

// Deregisters the callback and joins the event thread before emptying the table, so no late notice
// can add to it. It must not run on the event thread, which cannot join itself. Open channels are
// left alone.
void BarramentoLibusb::parar() {
    auto& e = *estado_;
    if (!e.observando)
        return;
    e.observando = false;
    libusb_hotplug_deregister_callback(e.contexto, e.gancho);
    e.parando = true;
    if (e.eventos.joinable())
        e.eventos.join();
    std::map<libusb_device*, std::uint64_t> ids;
    {
        std::lock_guard lock(e.trava);
        // Swapped out under the lock, so the references can be dropped without holding it. Ids
        // handed out earlier are no longer found after this.
        ids.swap(e.ids);
        e.aoEvento = nullptr;
        e.fila = nullptr;
    }
    for (const auto& [dispositivo, id] : ids)
        libusb_unref_device(dispositivo);
}

// Resets the device unless another program holds one of its interfaces. Ownership is found by
// trying: each interface without a kernel driver is claimed and, when that works, released at
// once.
ResultadoDoReinicio BarramentoLibusb::reiniciar(std::uint64_t id) {
    libusb_device* dispositivo = estado_->porId(id);
    if (!dispositivo)
        return {ResultadoDoReinicio::Falhou{"aparelho saiu do barramento"}};
    libusb_device_handle* aparelho = nullptr;
    const int aberto = libusb_open(dispositivo, &aparelho);
    // Worked out while the device reference is still held, because localDe() reads from it.
    const bool nosso = estado_->canalNosso(localDe(dispositivo));
    if (aberto != 0) {
        libusb_unref_device(dispositivo);
        return {ResultadoDoReinicio::Falhou{erroLibusb(aberto)}};
    }
    // An interface claimed by another program (no kernel driver of its own) is
    // an exclusive owner; the one our own channel holds is not.
    std::string dono;
    // Our own channel's claim would also answer BUSY to this second handle, so the test is skipped
    // when the channel is ours.
    if (!nosso) {
        paraCadaInterface(dispositivo, [&](const libusb_interface_descriptor& i) {
            // Stops looking after the first owner found. Interfaces with an active kernel driver
            // are passed over, since a claim on them would fail as busy without another program
            // being involved.
            if (!dono.empty() || libusb_kernel_driver_active(aparelho, i.bInterfaceNumber) == 1)
                return;
            const int codigo = libusb_claim_interface(aparelho, i.bInterfaceNumber);
            if (codigo == LIBUSB_ERROR_BUSY)
                dono = "interface " + std::to_string(i.bInterfaceNumber) +
                       " em uso por outro programa";
            else if (codigo == 0)
                libusb_release_interface(aparelho, i.bInterfaceNumber);
        });
    }
    libusb_unref_device(dispositivo);
    if (!dono.empty()) {
        libusb_close(aparelho);
        return {ResultadoDoReinicio::DonoExclusivo{dono}};
    }
    const int codigo = libusb_reset_device(aparelho);
    libusb_close(aparelho);
    // NOT_FOUND: the device already left to re-enumerate, as a reset makes it.
    if (codigo == 0 || codigo == LIBUSB_ERROR_NOT_FOUND)
        return {ResultadoDoReinicio::Reiniciado{}};
    return {ResultadoDoReinicio::Falhou{erroLibusb(codigo)}};
}

// Asks for the protocol version first and attempts the switch only when the device answers with
// one. The handle serves this call alone and is closed on every path that opened it.
ResultadoDaTroca BarramentoLibusb::trocarParaAcessorio(std::uint64_t id,
                                                       const std::vector<std::string>& textos) {
    libusb_device* dispositivo = estado_->porId(id);
    if (!dispositivo)
        return {ResultadoDaTroca::Falhou{"aparelho saiu do barramento"}};
    libusb_device_handle* aparelho = nullptr;
    const int aberto = libusb_open(dispositivo, &aparelho);
    // An open handle keeps its own reference to the device, so this one can go whether or not the
    // open worked.
    libusb_unref_device(dispositivo);
    if (aberto != 0)
        return {ResultadoDaTroca::SemControle{}};
    // The function given to controle uses the raw handle, so controle must not be used after
    // libusb_close() below.
    ControleClassico controle([aparelho](std::uint8_t tipo, std::uint8_t pedido,
                                         std::uint16_t valor, std::uint16_t indice,
                                         std::uint8_t* dados, std::uint16_t tamanho) {
        return libusb_control_transfer(aparelho, tipo, pedido, valor, indice, dados, tamanho,
                                       kTempoDeControleMs);
    });
    // Holds when no version comes back; a device that could not be opened has already returned
    // SemControle.
    ResultadoDaTroca resultado{ResultadoDaTroca::SemAOA{}};
    if (const auto versao = controle.versaoAOA()) {
        const int kr = controle.entrarEmModoAcessorio(textos);
        // A nonzero code is kept in hex in the reason: -1 reads "START kr=0xffffffff".
        if (kr != 0)
            resultado = {ResultadoDaTroca::Falhou{"START kr=" + codigoHex(kr)}};
        else
            resultado = {ResultadoDaTroca::Ok{*versao}};
    }
    libusb_close(aparelho);
    return resultado;
}

// Finds the device in accessory mode at this port path, picks its bulk endpoints, claims interface
// 0 and wraps the handle in a channel. Each failure after the search releases what was taken so
// far and throws ErroUSB.
std::shared_ptr<CanalUSB> BarramentoLibusb::abrirCanal(std::uint32_t locationId) {
    libusb_device* dispositivo = nullptr;
    {
        std::lock_guard lock(estado_->trava);
        for (const auto& [d, id] : estado_->ids) {
            libusb_device_descriptor descritor{};
            libusb_get_device_descriptor(d, &descritor);
            if (localDe(d) == locationId &&
                PoliticaUSB::emModoAcessorio(descritor.idVendor, descritor.idProduct) &&
                temInterfaceZero(d)) {
                // Referenced before the lock is released, because the device may leave the table
                // right after.
                dispositivo = libusb_ref_device(d);
                break;
            }
        }
    }
    if (!dispositivo)
        throw ErroUSB("interface do acessório ainda não apareceu");
    std::uint8_t entrada = 0;
    std::uint8_t saida = 0;
    int maxPacote = 512;
    paraCadaInterface(dispositivo, [&](const libusb_interface_descriptor& i) {
        // Only the default alternate setting counts, as no other one is selected after the claim.
        if (i.bInterfaceNumber != 0 || i.bAlternateSetting != 0)
            return;
        for (int k = 0; k < i.bNumEndpoints; ++k) {
            const auto& ponto = i.endpoint[k];
            if ((ponto.bmAttributes & 0x3) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            if (ponto.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                entrada = ponto.bEndpointAddress;
            } else {
                saida = ponto.bEndpointAddress;
                // The low 11 bits hold the packet size, so 0x0200 gives 512. Only the OUT endpoint
                // matters here, because the value is used to split writes.
                maxPacote = ponto.wMaxPacketSize & 0x7FF;
            }
        }
    });
    if (maxPacote < 1)
        maxPacote = 512;
    // Endpoint 0 is the control endpoint, never a bulk one, so a zero address means none was
    // found.
    if (!entrada || !saida) {
        libusb_unref_device(dispositivo);
        throw ErroUSB("interface sem o par de endpoints bulk");
    }
    libusb_device_handle* aparelho = nullptr;
    const int aberto = libusb_open(dispositivo, &aparelho);
    libusb_unref_device(dispositivo);
    if (aberto != 0)
        throw ErroUSB("acessório não abriu: " + erroLibusb(aberto));
    // Must precede the claim: libusb then detaches a kernel driver from the interface when
    // claiming and reattaches it on release.
    libusb_set_auto_detach_kernel_driver(aparelho, 1);
    const int reservado = libusb_claim_interface(aparelho, 0);
    if (reservado != 0) {
        libusb_close(aparelho);
        throw ErroUSB("interface do acessório ocupada: " + erroLibusb(reservado));
    }
    // From here the channel owns the handle and the claim; before this line each failure has to
    // close the handle itself.
    auto canal = std::make_shared<CanalAcessorio>(estado_, estado_->contexto, aparelho, entrada,
                                                  saida, maxPacote);
    {
        std::lock_guard lock(estado_->trava);
        // Drops entries of channels that are gone, so the list does not grow with every
        // reconnection. Weak pointers let the caller alone decide how long a channel lives.
        std::erase_if(estado_->canais, [](const auto& c) { return c.second.expired(); });
        estado_->canais.emplace_back(locationId, canal);
    }
    return canal;
}

// True when a device at this port path has an interface, in any alternate setting, whose class,
// subclass and protocol are 6/1/1 or 255/66/1. The lock is held throughout, so the table's
// references keep each device valid while its descriptors are read. An unknown location gives
// false.
bool BarramentoLibusb::temInterfaceAndroid(std::uint32_t locationId) {
    bool tem = false;
    std::lock_guard lock(estado_->trava);
    for (const auto& [dispositivo, id] : estado_->ids) {
        if (localDe(dispositivo) != locationId)
            continue;
        paraCadaInterface(dispositivo, [&](const libusb_interface_descriptor& i) {
            tem = tem ||
                  (i.bInterfaceClass == 6 && i.bInterfaceSubClass == 1 &&
                   i.bInterfaceProtocol == 1) ||
                  (i.bInterfaceClass == 255 && i.bInterfaceSubClass == 66 &&
                   i.bInterfaceProtocol == 1);
        });
    }
    return tem;
}

}  // namespace quorveline
