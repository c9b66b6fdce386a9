/*
 * Keeps one dialling thread per paired macOS host, keyed by certificate fingerprint. Announcements
 * update the known addresses and may start a keeper, which loops through dialling, waiting for the
 * link to end and pausing. Each keeper has a random id, and it goes on only while the table of
 * running keepers still holds that id, so removing or replacing the entry retires it. Two mutexes
 * are used: lock_ for addresses and keeper state, and the one in Contagem for threads; where both
 * are needed, lock_ is taken first.
 */
#include "QuorvelineCore/discovery/ligacao_com_host.h"

#include <algorithm>
#include <thread>

#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

namespace {

// Leaves out this computer's own announcement as well as peers of another platform, role or
// protocol version.
bool isHostComputer(const DiscoveredDevice& device, const std::string& proprioDeviceId) {
    const auto& record = device.record;
    return record.platform == Platform::macos && record.role == ServiceRole::host &&
           record.protocolVersion == 1 && record.deviceId != proprioDeviceId;
}

}  // namespace

std::shared_ptr<LigacaoComHost> LigacaoComHost::create(Discar discar, Conhecido conhecido,
                                                       std::string proprioDeviceId,
                                                       std::shared_ptr<Sleeper> esperar) {
    if (!esperar)
        esperar = SystemSleeper::shared();
    // A keeper holds the component while it runs and may be the last to let go:
    // the destruction, which joins the keepers' threads, then moves elsewhere.
    return reaper::shareOffOwnThreads(
        new LigacaoComHost(std::move(discar), std::move(conhecido), std::move(proprioDeviceId),
                           std::move(esperar)),
        [](const LigacaoComHost& ligacao) { return ligacao.numGuardiao(); });
}

std::shared_ptr<LigacaoComHost> LigacaoComHost::create(
    const std::shared_ptr<ControlServer>& servidor, std::shared_ptr<TrustStore> trustStore,
    std::string proprioDeviceId, std::shared_ptr<Sleeper> esperar) {
    // Only a weak reference goes into the callback, so a keeper waiting between dials does not
    // prolong the server's life.
    std::weak_ptr<ControlServer> weak = servidor;
    Discar discar = [weak](const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                           AoAbrir aoAbrir, std::stop_token cancel) {
        auto server = weak.lock();
        if (!server)
            return FimDaLigacao::naoConectou("servidor descartado");
        return server->discar(endpoint, fingerprint, std::move(aoAbrir), cancel);
    };
    Conhecido conhecido = [store = std::move(trustStore)](const Bytes& fingerprint) {
        return store->trustedPeer(fingerprint);
    };
    return create(std::move(discar), std::move(conhecido), std::move(proprioDeviceId),
                  std::move(esperar));
}

LigacaoComHost::LigacaoComHost(Discar discar, Conhecido conhecido, std::string proprioDeviceId,
                               std::shared_ptr<Sleeper> esperar)
    : discar_(std::move(discar)),
      conhecido_(std::move(conhecido)),
      proprioDeviceId_(std::move(proprioDeviceId)),
      esperar_(std::move(esperar)) {}

// The keeper asks again before every dial, so a computer removed from the store loses its keeper
// on the next round.
std::optional<TrustedPeer> LigacaoComHost::conhecidoMac(const Bytes& fingerprint) const {
    auto peer = conhecido_(fingerprint);
    if (!peer || peer->platform != Platform::macos)
        return std::nullopt;
    return peer;
}

void LigacaoComHost::notar(const std::vector<DiscoveredDevice>& devices) {
    std::vector<const DiscoveredDevice*> kept;
    for (const auto& device : devices) {
        if (isHostComputer(device, proprioDeviceId_))
            kept.push_back(&device);
    }
    // Oldest first, so the one seen last ends up current and the one before it
    // in reserve.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto* a, const auto* b) { return a->lastSeen < b->lastSeen; });
    // One computer may be listed at several endpoints. With A seen before B, guardar(A) then
    // guardar(B) leaves B in onde_ and A in reserva_, and the fingerprint is considered just once,
    // after both are stored.
    std::vector<Bytes> fingerprints;
    for (const auto* device : kept) {
        guardar(device->endpoint, device->record.fingerprint);
        if (std::find(fingerprints.begin(), fingerprints.end(), device->record.fingerprint) ==
            fingerprints.end())
            fingerprints.push_back(device->record.fingerprint);
    }
    // The store lookup runs before lock_ is taken, so that callback is never called here with the
    // mutex held.
    for (const auto& fingerprint : fingerprints) {
        if (auto peer = conhecidoMac(fingerprint)) {
            std::lock_guard guard(lock_);
            considerarLocked(fingerprint, *peer);
        }
    }
}

void LigacaoComHost::guardar(const ServiceEndpoint& endpoint, const Bytes& fingerprint) {
    {
        std::lock_guard guard(lock_);
        const auto current = onde_.find(fingerprint);
        // A repeated address returns early; otherwise it would overwrite the reserve with a copy
        // of the current one.
        if (current != onde_.end() && current->second == endpoint)
            return;
        if (current != onde_.end())
            reserva_[fingerprint] = current->second;
        onde_[fingerprint] = endpoint;
    }
    const bool pareado = conhecido_(fingerprint).has_value();
    logger_.notice("Mac em " + escapePeerText(ControlServer::describe(endpoint)) + " (" +
                   (pareado ? "pareado" : "não pareado") + ")");
}

// The caller holds lock_. Nothing starts after parar(), for a computer that refused us, for one
// without an address, or where a keeper is already filed, which keeps it to one filed keeper per
// fingerprint.
void LigacaoComHost::considerarLocked(const Bytes& fingerprint, const TrustedPeer& peer) {
    if (parado_ || emPe_.count(fingerprint) || recusados_.count(fingerprint) ||
        !onde_.count(fingerprint))
        return;
    Tarefa tarefa{Uuid::random(), std::stop_source{}};
    std::vector<std::thread> acabadas;
    bool iniciou = true;
    {
        // Held while the thread starts, so it is filed before it can report its end.
        std::lock_guard count(contagem_->mutex);
        acabadas = contagem_->tirarAcabadas();
        try {
            // The thread captures contagem by shared pointer because it reports its end after
            // releasing the component, which may be gone by then.
            std::thread linha([weak = weak_from_this(), contagem = contagem_, fingerprint,
                               id = tarefa.id, parada = tarefa.parada.get_token()] {
                if (auto self = weak.lock()) {
                    self->manter(fingerprint, id, parada);
                    // When this was the last reference the component is destroyed
                    // on another thread, which joins this one (see create()).
                    self.reset();
                }
                {
                    std::lock_guard count(contagem->mutex);
                    --contagem->ativas;
                    contagem->acabadas.push_back(std::this_thread::get_id());
                }
                contagem->mudou.notify_all();
            });
            const auto id = linha.get_id();
            contagem_->linhas.emplace(id, std::move(linha));
            ++contagem_->ativas;
        } catch (const std::system_error& error) {
            logger_.error(std::string("não foi possível iniciar a ligação: ") + error.what());
            iniciou = false;
        }
    }
    // They have reported their end: nothing is left for them but returning.
    for (auto& linha : acabadas)
        linha.join();
    // With no entry filed in emPe_, a later announcement can try again.
    if (!iniciou)
        return;
    // The new thread may already be running, but its first valeLocked() check needs lock_, still
    // held here, so it cannot miss its own entry.
    emPe_.emplace(fingerprint, std::move(tarefa));
    logger_.notice("discando para " + escapePeerText(peer.displayName));
}

void LigacaoComHost::considerar(const Bytes& fingerprint) {
    if (auto peer = conhecidoMac(fingerprint)) {
        std::lock_guard guard(lock_);
        considerarLocked(fingerprint, *peer);
    }
}

// Comparing the id and not just the fingerprint makes a replaced keeper stop even though its
// successor is filed under the same key.
bool LigacaoComHost::valeLocked(const Bytes& fingerprint, const Uuid& id) const {
    if (parado_)
        return false;
    const auto running = emPe_.find(fingerprint);
    return running != emPe_.end() && running->second.id == id;
}

// Alternates between two addresses while dials fail. With B current and A in reserve, depoisDe
// empty gives B, B gives A, and A gives B again. Without a reserve the current address is
// repeated.
std::optional<ServiceEndpoint> LigacaoComHost::enderecoLocked(
    const Bytes& fingerprint, const std::optional<ServiceEndpoint>& depoisDe) const {
    const auto current = onde_.find(fingerprint);
    if (current == onde_.end())
        return std::nullopt;
    const auto reserve = reserva_.find(fingerprint);
    if (depoisDe == current->second && reserve != reserva_.end())
        return reserve->second;
    return current->second;
}

// Body of a keeper thread. lock_ is taken only for short checks and never across a dial, a pause
// or an event, so other callers are not held up by a slow link.
void LigacaoComHost::manter(const Bytes& fingerprint, const Uuid& id, std::stop_token parada) {
    std::chrono::nanoseconds pausa = pausaInicial;
    std::optional<ServiceEndpoint> ultimo;
    bool anunciar = true;
    for (;;) {
        if (parada.stop_requested())
            break;
        {
            std::lock_guard guard(lock_);
            if (!valeLocked(fingerprint, id))
                break;
        }
        const auto peer = conhecidoMac(fingerprint);
        if (!peer)
            break;
        std::optional<ServiceEndpoint> endpoint;
        {
            std::lock_guard guard(lock_);
            endpoint = enderecoLocked(fingerprint, ultimo);
        }
        if (!endpoint)
            break;
        ultimo = endpoint;
        const std::string nome = escapePeerText(peer->displayName);
        // anunciar is cleared after a failed dial and set again once a link has ended, so a series
        // of failures yields one Discando event and one log line.
        if (anunciar)
            emitir(Discando{peer->deviceId, peer->displayName});

        AoAbrir aoAbrir = [weak = weak_from_this()](
                              const std::string& deviceId,
                              const std::optional<ServiceEndpoint>& endereco) {
            if (auto self = weak.lock())
                self->emitir(Conectou{deviceId, endereco});
        };
        // Blocks for the whole life of the link; aoAbrir reports Conectou in the meantime.
        const FimDaLigacao fim = discar_(*endpoint, fingerprint, std::move(aoAbrir), parada);

        // Checked before the result is looked at, so a link ended by a stop request produces no
        // Caiu event.
        if (parada.stop_requested())
            break;
        {
            std::lock_guard guard(lock_);
            if (!valeLocked(fingerprint, id))
                break;
        }
        if (fim.caso == FimDaLigacao::Caso::naoReconhecido) {
            logger_.error(nome + " NÃO NOS CONHECE — paro de discar até um pareamento novo");
            {
                std::lock_guard guard(lock_);
                // The refusal outlives this keeper and blocks new ones until anotar(),
                // reconsiderar() or esquecer() clears it.
                recusados_.insert(fingerprint);
            }
            emitir(NaoReconhecido{peer->deviceId, peer->displayName});
            break;
        }
        if (fim.caso == FimDaLigacao::Caso::naoConectou) {
            if (anunciar)
                logger_.notice("ligação com " + nome + " em " +
                               escapePeerText(ControlServer::describe(*endpoint)) +
                               " não subiu: " + escapePeerText(fim.motivo));
            anunciar = false;
        } else {
            logger_.notice("ligação com " + nome + " caiu: " + escapePeerText(fim.motivo));
            emitir(Caiu{peer->deviceId, fim.motivo});
            anunciar = true;
            // After a link that did open, the next dial begins with the current address and the
            // pause is back at 2 s.
            ultimo.reset();
            pausa = pausaInicial;
        }

        {
            // Marks the keeper as pausing, not dialling; anotar() may replace it only in this
            // state.
            std::lock_guard guard(lock_);
            esperando_[fingerprint] = id;
        }
        // An interrupted pause ends the keeper; the cleanup after the loop removes the mark left
        // in esperando_.
        if (!esperar_->sleep(pausa, parada))
            break;
        {
            std::lock_guard guard(lock_);
            const auto waiting = esperando_.find(fingerprint);
            if (waiting != esperando_.end() && waiting->second == id)
                esperando_.erase(waiting);
        }
        // Successive pauses are 2, 4, 8, 16, then 30 s, since 32 is capped.
        pausa = std::min<std::chrono::nanoseconds>(pausa * 2, pausaMaxima);
    }

    // Entries are erased only if they still carry this keeper's id; a successor may already be
    // filed under the same fingerprint.
    std::lock_guard guard(lock_);
    const auto running = emPe_.find(fingerprint);
    if (running != emPe_.end() && running->second.id == id)
        emPe_.erase(running);
    const auto waiting = esperando_.find(fingerprint);
    if (waiting != esperando_.end() && waiting->second == id)
        esperando_.erase(waiting);
}

// A fresh announcement cuts a pause short by retiring the waiting keeper and starting another,
// whose pause begins at 2 s again. A keeper in the middle of a dial is left to finish.
void LigacaoComHost::anotar(const ServiceEndpoint& endpoint, const Bytes& fingerprint) {
    guardar(endpoint, fingerprint);
    std::optional<std::stop_source> pausing;
    {
        std::lock_guard guard(lock_);
        recusados_.erase(fingerprint);
        const auto waiting = esperando_.find(fingerprint);
        const auto running = emPe_.find(fingerprint);
        if (waiting != esperando_.end() && running != emPe_.end() &&
            waiting->second == running->second.id) {
            // The copy shares its stop state with the keeper's token, so the request still arrives
            // after the entry is erased.
            pausing = running->second.parada;
            esperando_.erase(waiting);
            emPe_.erase(running);
        }
    }
    // request_stop() runs registered stop callbacks on the calling thread, hence outside lock_.
    if (pausing)
        pausing->request_stop();
    considerar(fingerprint);
}

void LigacaoComHost::reconsiderar() {
    std::vector<Bytes> seen;
    {
        std::lock_guard guard(lock_);
        recusados_.clear();
        // The fingerprints are copied because considerar() takes lock_ itself and the mutex is not
        // recursive. Computers with a running keeper are skipped there.
        for (const auto& [fingerprint, endpoint] : onde_)
            seen.push_back(fingerprint);
    }
    logger_.notice("reavaliando " + std::to_string(seen.size()) + " Mac(s) vistos na rede");
    for (const auto& fingerprint : seen)
        considerar(fingerprint);
}

// With the address gone too, no keeper can start for this computer until it is announced again.
void LigacaoComHost::esquecer(const Bytes& fingerprint) {
    std::optional<std::stop_source> running;
    {
        std::lock_guard guard(lock_);
        onde_.erase(fingerprint);
        reserva_.erase(fingerprint);
        recusados_.erase(fingerprint);
        esperando_.erase(fingerprint);
        const auto task = emPe_.find(fingerprint);
        if (task != emPe_.end()) {
            running = task->second.parada;
            emPe_.erase(task);
        }
    }
    if (running)
        running->request_stop();
}

// parado_ is never reset, so the stop is permanent. Keepers are asked to stop but not joined; they
// may still be winding down on return.
void LigacaoComHost::parar() {
    std::vector<std::stop_source> running;
    {
        std::lock_guard guard(lock_);
        parado_ = true;
        for (auto& [fingerprint, task] : emPe_)
            running.push_back(task.parada);
        emPe_.clear();
        esperando_.clear();
    }
    for (auto& source : running)
        source.request_stop();
    events_.finish();
}

void LigacaoComHost::emitir(Evento evento) {
    events_.emit(std::move(evento));
}

// The caller must join what it receives, since destroying a joinable std::thread terminates the
// program.
std::vector<std::thread> LigacaoComHost::Contagem::tirarAcabadas() {
    std::vector<std::thread> fora;
    for (const auto& id : acabadas) {
        const auto linha = linhas.find(id);
        if (linha == linhas.end())
            continue;
        fora.push_back(std::move(linha->second));
        linhas.erase(linha);
    }
    acabadas.clear();
    return fora;
}

LigacaoComHost::~LigacaoComHost() {
    // No keeper holds the component any more: each has left its loop or never
    // got into it, so the joins below are prompt.
    std::map<std::thread::id, std::thread> linhas;
    {
        std::lock_guard count(contagem_->mutex);
        // Taken out under the mutex and joined without it: a finishing keeper needs the same mutex
        // to report its end, so joining while holding it would deadlock.
        linhas.swap(contagem_->linhas);
        contagem_->acabadas.clear();
    }
    // Never on a keeper's own thread (see create()).
    for (auto& [id, linha] : linhas)
        linha.join();
}

// A thread stays filed until it is taken out for joining, so this also holds for a keeper that has
// left its loop and is just releasing the component.
bool LigacaoComHost::numGuardiao() const {
    std::lock_guard count(contagem_->mutex);
    return contagem_->linhas.count(std::this_thread::get_id()) != 0;
}

bool LigacaoComHost::aguardarTarefas(std::chrono::milliseconds limit) {
    std::map<std::thread::id, std::thread> linhas;
    {
        std::unique_lock count(contagem_->mutex);
        // A keeper lowers ativas after dropping its reference, so at zero none of them holds the
        // component. On a time-out the threads stay filed for a later call or the destructor.
        if (!contagem_->mudou.wait_for(count, limit, [&] { return contagem_->ativas == 0; }))
            return false;
        linhas.swap(contagem_->linhas);
        contagem_->acabadas.clear();
    }
    for (auto& [id, linha] : linhas)
        linha.join();
    return true;
}

// Counts threads that have not yet reported their end, including keepers already told to stop, so
// it can exceed the size of emPe_.
std::size_t LigacaoComHost::tarefasAtivas() const {
    std::lock_guard count(contagem_->mutex);
    return contagem_->ativas;
}

}  // namespace quorveline
