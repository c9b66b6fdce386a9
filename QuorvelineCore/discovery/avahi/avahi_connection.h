#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline {

class AvahiError : public Error {
  public:
    using Error::Error;
};

// Text of an Avahi error code, as the library words it.
std::string avahiErrorText(int code);

// One connection to the avahi-daemon, shared by the advertiser and the browser:
// an AvahiThreadedPoll with its own thread and one AvahiClient on it. The client
// is created with AVAHI_CLIENT_NO_FAIL, so a daemon that is not running yet is
// waited for; when the daemon (or the bus) goes away the client is replaced by a
// new one, and listeners rebuild their objects once it reports running again.
//
// Every Avahi object belongs to the poll thread. Code elsewhere touches them only
// while holding a Lock; Avahi callbacks already run with the poll lock held.
class AvahiConnection {
  public:
    // Told about every state of the current client, on the poll thread with the
    // lock held. On AVAHI_CLIENT_FAILURE the client is about to be freed, with
    // every object made on it: free them or forget them now.
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void avahiClientChanged(AvahiClient* client, AvahiClientState state) = 0;
    };

    // Starts the poll thread and the first client. Throws AvahiError only when
    // the poll itself cannot be made; a missing daemon or bus is waited for.
    AvahiConnection();
    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    // The process-wide connection, made on first use and kept while anyone holds it.
    static std::shared_ptr<AvahiConnection> shared();

    // Holds the poll lock for its scope. Nested use on one thread, and use from
    // inside an Avahi callback of this connection, does not lock again.
    class Lock {
      public:
        explicit Lock(const AvahiConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        AvahiThreadedPoll* locked_ = nullptr;
        AvahiThreadedPoll* previous_ = nullptr;
    };

    // Marks the current thread as running an Avahi callback of this connection
    // (the poll lock is held by the poll thread then). Every C callback entry
    // point opens one, so that code it calls may take a Lock safely.
    class CallbackScope {
      public:
        explicit CallbackScope(const AvahiConnection& connection);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

      private:
        AvahiThreadedPoll* previous_;
    };

    // Both take the lock themselves. Adding tells the listener the current state
    // at once when a client exists.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Runs `work` once on the poll thread, outside the callback that asks for
    // it. Call with the lock held.
    void defer(std::function<void()> work, unsigned delayMillis = 0);

    // With the lock held: the current client (null between a failure and the
    // next client) and its state.
    AvahiClient* client() const { return client_; }
    bool isRunning() const { return client_ && clientState_ == AVAHI_CLIENT_S_RUNNING; }

  private:
    struct Deferred;
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    static void deferredCallback(AvahiTimeout* timeout, void* userdata);
    void handleClientState(AvahiClient* client, AvahiClientState state);
    void createClient();
    void replaceFailedClient();

    Log log_ = Log::core("discovery");
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiClientState clientState_ = AVAHI_CLIENT_CONNECTING;
    bool retryPending_ = false;
    std::vector<Listener*> listeners_;
    std::vector<std::unique_ptr<Deferred>> deferred_;
};

}  // namespace quorveline
