/*
 * Runs one Avahi client on its own event-loop thread and passes its state to registered listeners.
 * Client callbacks store the current client and state, then notify the listeners; a lost client is
 * replaced from a deferred timer, and a refused one is retried the same way. The poll's lock
 * guards the shared state. The thread-local currentPoll records who holds it, which lets Lock nest
 * and lets callbacks use the same methods as outside threads.
 */
#include "QuorvelineCore/discovery/avahi/avahi_connection.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <mutex>

namespace quorveline {

namespace {

// The poll whose lock the current thread holds, through a Lock or because it
// is the poll thread running a callback.
thread_local AvahiThreadedPoll* currentPoll = nullptr;

// How long to wait before trying the bus again after it refused a client.
constexpr unsigned retryDelayMillis = 2000;

}  // namespace

std::string avahiErrorText(int code) {
    const char* text = avahi_strerror(code);
    return text ? text : "erro " + std::to_string(code);
}

// One piece of scheduled work with its timer. deferred_ owns it, and the timer holds its raw
// address, so the object must stay in place until the timer is freed.
struct AvahiConnection::Deferred {
    AvahiConnection* owner = nullptr;
    std::function<void()> work;
    AvahiTimeout* timeout = nullptr;
};

AvahiConnection::AvahiConnection() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_)
        throw AvahiError("não foi possível criar o laço de eventos do Avahi");
    {
        // The poll thread does not run yet, so nothing else can touch the client.
        CallbackScope scope(*this);
        createClient();
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
        // The destructor doesn't run when a constructor throws, so everything is released by hand.
        // A timer may already exist here, because createClient() schedules a retry when it gets no
        // client.
        for (auto& d : deferred_)
            avahi_threaded_poll_get(poll_)->timeout_free(d->timeout);
        deferred_.clear();
        if (client_)
            avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
        throw AvahiError("não foi possível iniciar a thread do Avahi");
    }
}

AvahiConnection::~AvahiConnection() {
    // Stopping first ends the poll thread, after which no callback can run and marking the scope
    // is enough without locking. Timers and client are freed before the poll, whose functions they
    // depend on.
    avahi_threaded_poll_stop(poll_);
    CallbackScope scope(*this);
    listeners_.clear();
    for (auto& d : deferred_)
        avahi_threaded_poll_get(poll_)->timeout_free(d->timeout);
    deferred_.clear();
    if (client_)
        avahi_client_free(client_);
    client_ = nullptr;
    avahi_threaded_poll_free(poll_);
}

std::shared_ptr<AvahiConnection> AvahiConnection::shared() {
    static std::mutex mutex;
    // A weak reference: the connection ends with its last user, and the next call makes a new one.
    // The mutex keeps two simultaneous callers from creating one each.
    static std::weak_ptr<AvahiConnection> current;
    std::lock_guard lock(mutex);
    auto connection = current.lock();
    if (!connection) {
        connection = std::make_shared<AvahiConnection>();
        current = connection;
    }
    return connection;
}

AvahiConnection::Lock::Lock(const AvahiConnection& connection) : previous_(currentPoll) {
    // Avahi's lock may not be taken on the event-loop thread, nor twice by one thread. When a
    // callback leads back here, currentPoll already matches, so nothing is locked and the
    // destructor leaves the lock to the outer holder.
    if (currentPoll == connection.poll_)
        return;
    avahi_threaded_poll_lock(connection.poll_);
    locked_ = connection.poll_;
    currentPoll = connection.poll_;
}

AvahiConnection::Lock::~Lock() {
    if (!locked_)
        return;
    // Restored while still locked, to whatever was current before, which may be another
    // connection's poll.
    currentPoll = previous_;
    avahi_threaded_poll_unlock(locked_);
}

// Takes no lock: it may be used just where this thread already has the poll to itself, as in a
// callback or while the poll thread isn't running.
AvahiConnection::CallbackScope::CallbackScope(const AvahiConnection& connection)
    : previous_(currentPoll) {
    currentPoll = connection.poll_;
}

AvahiConnection::CallbackScope::~CallbackScope() {
    currentPoll = previous_;
}

void AvahiConnection::addListener(Listener* listener) {
    Lock lock(*this);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
        return;
    listeners_.push_back(listener);
    // A listener that joins late hears the current state at once, inside this call. Adding it a
    // second time does nothing and doesn't repeat the notice.
    if (client_)
        listener->avahiClientChanged(client_, clientState_);
}

void AvahiConnection::removeListener(Listener* listener) {
    Lock lock(*this);
    std::erase(listeners_, listener);
}

// Takes no Lock itself, so the caller must hold one or be in a CallbackScope. The delay counts
// from now: 2000 sets the timer 2 s ahead, 0 makes it due immediately. If no timer can be made,
// the work is logged as unscheduled and dropped.
void AvahiConnection::defer(std::function<void()> work, unsigned delayMillis) {
    auto deferred = std::make_unique<Deferred>();
    deferred->owner = this;
    deferred->work = std::move(work);
    timeval when{};
    avahi_elapse_time(&when, delayMillis, 0);
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    deferred->timeout = api->timeout_new(api, &when, &deferredCallback, deferred.get());
    if (!deferred->timeout) {
        log_.error("não foi possível agendar trabalho no laço do Avahi");
        return;
    }
    deferred_.push_back(std::move(deferred));
}

void AvahiConnection::deferredCallback(AvahiTimeout* timeout, void* userdata) {
    auto* deferred = static_cast<Deferred*>(userdata);
    AvahiConnection* self = deferred->owner;
    CallbackScope scope(*self);
    // The work is moved out because erasing the entry destroys the Deferred that holds it. It runs
    // last, with its timer already gone, so it may call defer() again, as createClient() does.
    std::function<void()> work = std::move(deferred->work);
    avahi_threaded_poll_get(self->poll_)->timeout_free(timeout);
    std::erase_if(self->deferred_, [deferred](const auto& d) { return d.get() == deferred; });
    work();
}

void AvahiConnection::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiConnection*>(userdata);
    CallbackScope scope(*self);
    self->handleClientState(client, state);
}

void AvahiConnection::handleClientState(AvahiClient* client, AvahiClientState state) {
    // Called from inside avahi_client_new too, before it returns the pointer.
    client_ = client;
    clientState_ = state;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            log_.info("avahi-daemon disponível");
            break;
        case AVAHI_CLIENT_CONNECTING:
            log_.notice("avahi-daemon indisponível; aguardando que volte");
            break;
        case AVAHI_CLIENT_FAILURE:
            log_.error("conexão com o avahi-daemon perdida (" +
                       avahiErrorText(avahi_client_errno(client)) + "); reconectando");
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            break;
    }
    // A listener may remove itself or others while being told.
    const std::vector<Listener*> snapshot = listeners_;
    for (Listener* listener : snapshot) {
        // With A and B in the snapshot, if A removes B, B is skipped; it may no longer exist. A
        // listener added during the loop isn't in the snapshot but was told by addListener().
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
            listener->avahiClientChanged(client, state);
    }
    if (state == AVAHI_CLIENT_FAILURE) {
        // The library is still inside its D-Bus dispatch for this client: free it
        // from a fresh turn of the loop.
        defer([this] { replaceFailedClient(); });
    }
}

void AvahiConnection::replaceFailedClient() {
    // This runs later than the failure that scheduled it, so the state is checked again before a
    // client is freed.
    if (!client_ || clientState_ != AVAHI_CLIENT_FAILURE)
        return;
    avahi_client_free(client_);
    client_ = nullptr;
    createClient();
}

void AvahiConnection::createClient() {
    int error = 0;
    // With the no-fail flag a client is created even when the daemon is absent, and waits in the
    // connecting state. The callback has set client_ by the time this returns, so success needs no
    // assignment.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                           &clientCallback, this, &error);
    if (client) {
        retryPending_ = false;
        return;
    }
    // The callback may have stored a pointer before the creation failed, so it is cleared.
    client_ = nullptr;
    // The flag is still set from the previous attempt during a run of failures, so the error is
    // logged once rather than every 2 s. A success resets it and ends the retries.
    if (!retryPending_)
        log_.error("não foi possível conectar ao avahi-daemon (" + avahiErrorText(error) +
                   "); nova tentativa a cada 2 s");
    retryPending_ = true;
    defer([this] { createClient(); }, retryDelayMillis);
}

}  // namespace quorveline
