#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/common/sleeper.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/discovery/discovered_device.h"
#include "QuorvelineCore/discovery/service_endpoint.h"
#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/session/fim_da_ligacao.h"

namespace quorveline {

class ControlServer;
class TrustStore;

// Keeps a control link open from this computer to every paired computer that
// announces itself as a host: one background keeper per computer dials it,
// waits for the link to end and dials again after a pause of 2 s doubling up
// to 30 s. A computer that answers that it does not know this one is left
// alone until it is announced again or everything is reconsidered.
//
// Every operation may be called from any thread. Each keeper runs on a thread
// of its own and holds the component while it runs; parar() ends them all,
// and aguardarTarefas() or the destructor joins their threads.
class LigacaoComHost : public std::enable_shared_from_this<LigacaoComHost> {
  public:
    struct Discando {
        std::string deviceId;
        std::string nome;
        friend bool operator==(const Discando&, const Discando&) = default;
    };
    struct Conectou {
        std::string deviceId;
        std::optional<ServiceEndpoint> endereco;
        friend bool operator==(const Conectou&, const Conectou&) = default;
    };
    struct Caiu {
        std::string deviceId;
        std::string motivo;
        friend bool operator==(const Caiu&, const Caiu&) = default;
    };
    struct NaoReconhecido {
        std::string deviceId;
        std::string nome;
        friend bool operator==(const NaoReconhecido&, const NaoReconhecido&) = default;
    };
    using Evento = std::variant<Discando, Conectou, Caiu, NaoReconhecido>;

    using AoAbrir = std::function<void(const std::string& deviceId,
                                       const std::optional<ServiceEndpoint>& endpoint)>;
    // Makes one link and waits for its end; a stop request ends it early.
    using Discar =
        std::function<FimDaLigacao(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                                   AoAbrir aoAbrir, std::stop_token cancel)>;
    // The trust-store lookup.
    using Conhecido = std::function<std::optional<TrustedPeer>(const Bytes& fingerprint)>;

    static constexpr std::chrono::seconds pausaInicial{2};
    static constexpr std::chrono::seconds pausaMaxima{30};

    static std::shared_ptr<LigacaoComHost> create(Discar discar, Conhecido conhecido,
                                                  std::string proprioDeviceId,
                                                  std::shared_ptr<Sleeper> esperar = nullptr);
    // Dials through the server (held weakly: once it is gone a dial ends as
    // naoConectou "servidor descartado") and looks peers up in the store.
    static std::shared_ptr<LigacaoComHost> create(const std::shared_ptr<ControlServer>& servidor,
                                                  std::shared_ptr<TrustStore> trustStore,
                                                  std::string proprioDeviceId,
                                                  std::shared_ptr<Sleeper> esperar = nullptr);

    ~LigacaoComHost();
    LigacaoComHost(const LigacaoComHost&) = delete;
    LigacaoComHost& operator=(const LigacaoComHost&) = delete;

    // The one consumer attaches here; parar() ends the stream.
    EventStream<Evento>& eventos() { return events_; }

    // Takes in the discovery list.
    void notar(const std::vector<DiscoveredDevice>& devices);
    // One announcement of a computer: clears its refusal and dials it at once
    // unless a dial of it is under way.
    void anotar(const ServiceEndpoint& endpoint, const Bytes& fingerprint);
    // Clears every refusal and considers every computer seen again.
    void reconsiderar();
    // Forgets a computer entirely and stops its keeper.
    void esquecer(const Bytes& fingerprint);
    // Stops everything for good and ends the event stream.
    void parar();

    // Waits until no keeper runs any more (after parar(), say) and joins their
    // threads; false on time-out. Never call it from a keeper's own callbacks.
    bool aguardarTarefas(std::chrono::milliseconds limit = std::chrono::seconds{10});
    std::size_t tarefasAtivas() const;

  private:
    struct Tarefa {
        Uuid id;
        std::stop_source parada;
    };
    // Shared with the keeper threads so they can report their end after
    // letting go of the component; their threads stay here until joined.
    struct Contagem {
        std::mutex mutex;
        std::condition_variable mudou;
        std::size_t ativas = 0;
        std::map<std::thread::id, std::thread> linhas;
        std::vector<std::thread::id> acabadas;
        // The threads of the keepers that reported their end; under `mutex`.
        std::vector<std::thread> tirarAcabadas();
    };

    LigacaoComHost(Discar discar, Conhecido conhecido, std::string proprioDeviceId,
                   std::shared_ptr<Sleeper> esperar);

    // Whether the calling thread is one of the keepers'.
    bool numGuardiao() const;
    void guardar(const ServiceEndpoint& endpoint, const Bytes& fingerprint);
    void considerarLocked(const Bytes& fingerprint, const TrustedPeer& peer);
    void considerar(const Bytes& fingerprint);
    void manter(const Bytes& fingerprint, const Uuid& id, std::stop_token parada);
    bool valeLocked(const Bytes& fingerprint, const Uuid& id) const;
    void emitir(Evento evento);
    std::optional<ServiceEndpoint> enderecoLocked(
        const Bytes& fingerprint, const std::optional<ServiceEndpoint>& depoisDe) const;
    std::optional<TrustedPeer> conhecidoMac(const Bytes& fingerprint) const;

    const Log logger_{"dev.quorveline.core", "ligacao"};
    const Discar discar_;
    const Conhecido conhecido_;
    const std::string proprioDeviceId_;
    const std::shared_ptr<Sleeper> esperar_;
    const std::shared_ptr<Contagem> contagem_ = std::make_shared<Contagem>();
    EventStream<Evento> events_;

    mutable std::mutex lock_;  // guards everything below
    std::map<Bytes, ServiceEndpoint> onde_;
    std::map<Bytes, ServiceEndpoint> reserva_;
    std::map<Bytes, Tarefa> emPe_;
    std::map<Bytes, Uuid> esperando_;
    std::set<Bytes> recusados_;
    bool parado_ = false;
};

}  // namespace quorveline
