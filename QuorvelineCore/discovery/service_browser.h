#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/discovery/service_endpoint.h"

namespace quorveline {

// One resolved service of a browse.
struct BrowseResult {
    ServiceEndpoint endpoint;
    // The TXT entries; none when the service carries no TXT record. A key
    // without "=" reads as an empty value; of repeated keys the first counts.
    std::optional<std::map<std::string, std::string>> txt;
    // Published on this machine (by this process or another one): the daemon
    // shows such services on every interface, not only on loopback.
    bool local = false;

    bool operator==(const BrowseResult&) const = default;
};

// What a running browse reports about itself.
struct BrowseState {
    enum class Kind {
        ready,      // browsing
        waiting,    // cannot browse for now (the daemon is away) and will resume by itself
        failed,     // stopped for good; `error` tells why
        cancelled,  // cancel() took effect; nothing follows
    };
    Kind kind = Kind::waiting;
    std::string error;

    bool operator==(const BrowseState&) const = default;
};

// The platform's browser for one service type, as the network layer provides
// it: it reports its state, and after every change the complete current set of
// resolved services (not the change). Handlers may run on any thread, so they
// should only hand the report on.
class ServiceBrowser {
  public:
    struct Handlers {
        std::function<void(const BrowseState&)> state;
        std::function<void(std::vector<BrowseResult>)> results;
    };

    virtual ~ServiceBrowser() = default;
    // Starts browsing; called once.
    virtual void start(Handlers handlers) = 0;
    // Stops browsing: reports `cancelled` once, then nothing more.
    virtual void cancel() = 0;
};

// Makes a browser for a service type ("_quorveline._tcp") in a domain ("local.").
using ServiceBrowserFactory = std::function<std::unique_ptr<ServiceBrowser>(
    const std::string& type, const std::string& domain)>;

}  // namespace quorveline
