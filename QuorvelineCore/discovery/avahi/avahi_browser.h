#pragma once

#include <avahi-client/lookup.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/avahi/avahi_connection.h"
#include "QuorvelineCore/discovery/service_browser.h"

namespace quorveline {

// Browses one service type through the avahi-daemon: an AvahiServiceBrowser
// with one AvahiServiceResolver per instance the daemon reports (one per
// interface and address family), each kept running so TXT and address changes
// arrive. After every change it reports all resolved instances, in a fixed
// order. While the daemon is away it reports `waiting` and an empty set, and
// browses again once the daemon is back. Thread-safe.
class AvahiBrowser final : public ServiceBrowser, private AvahiConnection::Listener {
  public:
    AvahiBrowser(std::shared_ptr<AvahiConnection> connection, std::string type, std::string domain);
    ~AvahiBrowser() override;
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start(Handlers handlers) override;
    void cancel() override;

    // Browsers on the given connection.
    static ServiceBrowserFactory factory(
        std::shared_ptr<AvahiConnection> connection = AvahiConnection::shared());

  private:
    // interface, protocol, name, type, domain: one report of the daemon's browser.
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    struct Instance {
        AvahiBrowser* owner = nullptr;
        Key key;
        AvahiServiceResolver* resolver = nullptr;
        std::optional<BrowseResult> result;
    };

    void avahiClientChanged(AvahiClient* client, AvahiClientState state) override;
    static void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                const char* type, const char* domain, AvahiLookupResultFlags flags,
                                void* userdata);
    static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                 AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                 const char* type, const char* domain, const char* host,
                                 const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                 AvahiLookupResultFlags flags, void* userdata);
    void handleBrowse(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain);
    void handleResolved(Instance& instance, AvahiResolverEvent event, const char* host,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        bool local);
    void createBrowser();
    void dropBrowser();
    void reportState(BrowseState state);
    void reportResults();

    std::shared_ptr<AvahiConnection> connection_;
    const std::string type_;
    const std::string domain_;
    Log log_ = Log::core("browser");
    // Everything below is guarded by the connection's lock.
    Handlers handlers_;
    bool started_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
    ::AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, std::unique_ptr<Instance>> instances_;
    std::optional<std::vector<BrowseResult>> reported_;
};

}  // namespace quorveline
