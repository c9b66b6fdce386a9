#pragma once

// What the host needs of a screen session: its states, why it ended, the
// hooks it calls back and the narrow set of operations the host drives. The
// session itself lives elsewhere and is built through the factory given to
// the host.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/screen/screen_hello.h"
#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineCore/screen/screen_session_messages.h"
#include "QuorvelineScreen/channel/canal_de_tela.h"
#include "QuorvelineScreen/host/screen_types.h"
#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/touch/evento_de_mouse.h"
#include "QuorvelineScreen/util/atomico.h"

namespace quorveline {

enum class EstadoDaSessao {
    aguardandoHello,
    autorizando,
    aguardandoConsentimento,
    aguardandoPermissao,
    preparando,
    transmitindo,
    encerrando,
};

// Why a session ended.
struct MotivoDeFim {
    enum class Kind {
        byeRecebido,
        erroLeitura,
        protocolo,
        helloInvalido,
        recusada,
        falhaNoPreparo,
        falhaNaCaptura,
        eof,
        semTrafego,
        semHello,
        substituida,
        desconectada,
        reconectar,
        pausaDoMac,
        encerramento,
    };
    Kind kind = Kind::eof;
    // The BYE code for byeRecebido and recusada.
    std::uint8_t code = 0;
    std::string text;

    static MotivoDeFim of(Kind k) { return {k, 0, {}}; }
    static MotivoDeFim byeRecebido(std::uint8_t c) { return {Kind::byeRecebido, c, {}}; }
    static MotivoDeFim recusada(ScreenByeCode c) {
        return {Kind::recusada, static_cast<std::uint8_t>(c), {}};
    }
    friend bool operator==(const MotivoDeFim&, const MotivoDeFim&) = default;
};

// Shared by the host and every session: the host writes, sessions read.
struct EstadoDoToque {
    Atomico<bool> ligado{false};
    Atomico<bool> macBloqueado{false};
};

class SessaoDoHost;

struct GanchosDaSessao {
    std::function<void(std::shared_ptr<SessaoDoHost>, const ScreenHelloPayload&)> recebeuHello;
    std::function<void(std::shared_ptr<SessaoDoHost>)> mudouEstado;
    std::function<void(ScreenPermission)> precisaDePermissao;
    std::function<void()> pedirParaAcordar;
    std::function<void(std::shared_ptr<SessaoDoHost>, const MotivoDeFim&,
                       const std::optional<ScreenSessionSummary>&)>
        terminou;
};

class InjetorDeToque;
class VerificadorDePermissoes;

// Everything a session is created with.
struct ParametrosDaSessao {
    std::int64_t id = 0;
    TrustedPeer peer;
    ScreenTransportKind transporte = ScreenTransportKind::wifi;
    std::optional<std::uint16_t> portaLoopback;
    ScreenAuthorization autorizacao = ScreenAuthorization::needsConsent();
    std::shared_ptr<CanalDeTela> canal;
    GanchosDaSessao ganchos;
    std::shared_ptr<EstadoDoToque> toque;
    std::shared_ptr<InjetorDeToque> injetor;
    std::shared_ptr<VerificadorDePermissoes> permissoes;
    bool csvPorQuadro = false;
};

// The operations of a session the host drives. Reads take the session's own
// lock; the host may hold its lock while reading, never the other way round.
class SessaoDoHost {
  public:
    virtual ~SessaoDoHost() = default;

    virtual std::int64_t id() const = 0;
    virtual const TrustedPeer& peer() const = 0;
    virtual ScreenTransportKind transporte() const = 0;
    virtual std::optional<std::uint16_t> portaLoopback() const = 0;
    virtual ScreenAuthorization autorizacao() const = 0;
    virtual EstadoDaSessao estado() const = 0;
    virtual std::optional<ScreenHelloPayload> hello() const = 0;
    virtual std::optional<ScreenMode> modo() const = 0;
    virtual bool autorizada() const = 0;

    // Starts the channel, heartbeat and hello deadline; returns at once.
    virtual void iniciar() = 0;
    // Ends once; later calls do nothing. Runs the terminou hook at the end.
    virtual void encerrar(const MotivoDeFim& motivo, std::optional<ScreenBye> bye) = 0;
    // Answers whether the state changed; the caller runs mudouEstado.
    virtual bool marcarEstado(EstadoDaSessao estado) = 0;
    virtual void enviarEstado(ScreenStateName estado) = 0;
    virtual void atualizarEstado() = 0;
    // Prepares the display through the monitor and streams; returns at once,
    // the end is reported through terminou.
    virtual void transmitir(ScreenMode modo, const PedidoDeTela& pedido, std::int64_t numero,
                            std::shared_ptr<MonitorDoHost> monitor) = 0;
};

using FabricaDeSessao = std::function<std::shared_ptr<SessaoDoHost>(ParametrosDaSessao)>;

// Releases the tablet's held buttons; the full injector lives with the touch code.
class InjetorDeToque {
  public:
    virtual ~InjetorDeToque() = default;
    virtual void soltarTudo() = 0;
    // Turns one INPUT record into pointer events placed with `mapa`;
    // `aoPostar` gets the engine time once they went out.
    virtual void injetar(const ScreenInputEvent& evento, const MapaDeToque& mapa,
                         std::function<void(std::int64_t)> aoPostar) {
        (void)evento;
        (void)mapa;
        (void)aoPostar;
    }
};

class VerificadorDePermissoes {
  public:
    virtual ~VerificadorDePermissoes() = default;
    virtual bool tem(ScreenPermission permissao) const = 0;
};

}  // namespace quorveline
