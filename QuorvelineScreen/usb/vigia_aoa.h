/*
 * Declares a per-serial state machine for Android tablets on USB, driven by bus events, user calls
 * and timers. Each record is shared between the map that owns it by serial and whatever handlers
 * hold a pointer to it, so it can outlive its map entry. Other maps are keyed by bus id or by
 * location, because a tablet that switches to accessory mode comes back on the bus as a new
 * device. Results leave through one callback as UsbLinkEvent values. No member carries a lock, so
 * calls must stay on the strand.
 */
#pragma once

// The USB watcher: turns what the bus reports into cable links with tablets.
// One record per tablet serial; offers new Android devices, switches them to
// accessory mode when the user or the policy asks, opens the accessory channel
// and its link, and turns the tablet's answers and silences into states,
// deadlines, resets and events. Everything runs on one strand.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "QuorvelineScreen/usb/contratos_usb.h"
#include "QuorvelineScreen/usb/enlace_aoa.h"
#include "QuorvelineScreen/usb/estado_compartilhado.h"
#include "QuorvelineScreen/usb/usb_link_types.h"

namespace quorveline {

// shared_from_this works only while a shared_ptr already owns the object; without one it throws
// std::bad_weak_ptr.
class VigiaAOA : public std::enable_shared_from_this<VigiaAOA> {
  public:
    using Emitir = std::function<void(UsbLinkEvent)>;
    using Tempo = Clock::Uptime;

    // naoRespondeu is the zero value, so a value-initialised Estado means that and not visto;
    // Ficha therefore sets its starting state explicitly.
    enum class Estado {
        naoRespondeu,
        visto,
        oferecido,
        ignorado,
        trocando,
        aguardandoAcessorio,
        aguardandoApp,
        enlacado,
    };
    // What to do when the same serial comes back in normal mode within 30 s
    // of a reset.
    enum class VoltaDoReinicio { ficar, trocarDeNovo, comoNovo };

    struct Ficha {
        // The parameter is named i, so info in the last initialiser is the member, already filled
        // because it is declared before locationId. Declaring locationId above info would read it
        // too early.
        Ficha(std::string s, UsbDeviceInfo i)
            : serial(std::move(s)), info(std::move(i)), locationId(info.locationId) {}
        std::string serial;
        UsbDeviceInfo info;
        Estado estado = Estado::visto;
        // Meaningful only beside estado: a fresh record is visto yet already holds appTimeout
        // here.
        UsbUnresponsiveReason motivo = UsbUnresponsiveReason::appTimeout;
        std::optional<UsbOriginKind> origem;
        std::uint32_t locationId = 0;
        // Normal and accessory mode are separate appearances on the bus, so one serial can have an
        // id for each; both start unset.
        std::optional<std::uint64_t> idNormal;
        std::optional<std::uint64_t> idAcessorio;
        std::shared_ptr<EnlaceAOA> enlace;
        std::shared_ptr<Cancelavel> prazo;
        std::vector<Tempo> reinicios;
        std::vector<Tempo> falhas;
        bool anunciado = false;
        bool removidoAnunciado = false;
        VoltaDoReinicio aposReinicio = VoltaDoReinicio::ficar;
        bool retomado = false;
        std::optional<Tempo> naoRespondeuEm;
    };

    static std::shared_ptr<VigiaAOA> criar(asio::any_io_executor fila,
                                           std::shared_ptr<BarramentoUSB> barramento,
                                           std::shared_ptr<Agenda> agenda,
                                           std::shared_ptr<RegistroDeTrocas> registro,
                                           std::vector<std::string> textos,
                                           std::shared_ptr<EstadoCompartilhado> compartilhado,
                                           ProvedorDePorta porta, Emitir emitir);

    // All on the strand.
    void iniciar();
    void parar();
    void usar(const std::string& serial);
    void ignorar(const std::string& serial);
    void tentarDeNovo(const std::string& serial);
    void politicaMudou();

    // Reads a plain bool with no synchronisation, so it too belongs on the strand.
    bool ativo() const { return ativo_; }
    // Returns shared ownership of the record, not a snapshot: later changes on the strand show
    // through the pointer.
    std::shared_ptr<const Ficha> ficha(const std::string& serial) const;

  private:
    // Leaves the executor, the bus and the other collaborators empty, so criar has to fill them
    // before use. Being private, it is also out of reach of std::make_shared.
    VigiaAOA() = default;
    using FichaPtr = std::shared_ptr<Ficha>;

    Tempo agora() const;
    // A non-null FichaPtr proves only that the record is alive, not that fichas_ still holds it
    // for that serial.
    bool atual(const FichaPtr& f) const;
    // The block receives the watcher and the record as arguments, so it need not capture owning
    // pointers to them.
    void depois(const FichaPtr& f, double segundos, std::function<void(VigiaAOA&, Ficha&)> bloco,
                bool comoPrazo);
    // Wraps only Arrived. The callback must be set, since calling an empty std::function throws
    // std::bad_function_call.
    void emitir(UsbLinkEvent::Arrived e) { emitir_({std::move(e)}); }

    void tratar(const EventoDoBarramento& evento);
    void examinar(const AparelhoUSB& a);
    bool desistenciaRecente(const Ficha& f) const;
    void avaliarIntencao(const FichaPtr& f);
    void iniciarTroca(const FichaPtr& f, UsbOriginKind origem);
    void chegouEmModoAcessorio(const AparelhoUSB& a);
    void abrirCanal(const FichaPtr& f, double prazo, bool retomado);
    void tentarAbrirCanal(const FichaPtr& f, int tentativa);
    void criarEnlace(const FichaPtr& f, std::shared_ptr<CanalUSB> canal);
    void statusDoTablet(const FichaPtr& f, std::uint8_t code);
    void abriuConexao(const FichaPtr& f);
    void enlaceTerminou(const FichaPtr& f, const std::string& texto);
    void saiu(std::uint64_t id);
    void esquecer(const FichaPtr& f);
    void naoRespondeu(const FichaPtr& f, UsbUnresponsiveReason motivo);
    void prazoVencido(const FichaPtr& f, UsbUnresponsiveReason motivo);
    void cancelarPrazo(Ficha& f);
    void fecharEnlace(Ficha& f);

    std::optional<ResultadoDoReinicio> reiniciar(const FichaPtr& f, VoltaDoReinicio volta);
    bool consumirVoltaDoReinicio(std::uint32_t local, const std::string& serial);
    void tentarDeNovo(const FichaPtr& f);
    void falhaNoEnlace(const FichaPtr& f, const std::string& texto);
    void desalinhado(const FichaPtr& f, const std::string& texto);
    void retomadoSemResposta(const FichaPtr& f);
    void atualizarRenovacao();

    asio::any_io_executor fila_;
    std::shared_ptr<BarramentoUSB> barramento_;
    std::shared_ptr<Agenda> agenda_;
    std::shared_ptr<RegistroDeTrocas> registro_;
    std::vector<std::string> textos_;
    std::shared_ptr<EstadoCompartilhado> compartilhado_;
    ProvedorDePorta porta_;
    Emitir emitir_;
    bool ativo_ = false;
    std::map<std::string, FichaPtr> fichas_;
    std::map<std::uint64_t, AparelhoUSB> presentes_;
    std::map<std::uint32_t, std::string> porLocal_;
    struct Reinicio {
        std::string serial;
        Tempo quando;
    };
    // Keyed by location, so at most one reset is held per port; the stored serial tells the same
    // tablet from another one plugged in there.
    std::map<std::uint32_t, Reinicio> reiniciados_;
    std::map<std::uint32_t, Tempo> ultimaTroca_;
    std::set<std::uint64_t> alheiosAvisados_;
    std::shared_ptr<Cancelavel> renovacao_;
};

}  // namespace quorveline
