/*
 * Turns Avahi's browse and resolve callbacks into state reports and full result lists for the
 * caller's handlers. start() registers with the shared connection, whose client state then decides
 * when the daemon's browser is created or dropped. A new service report creates an Instance with
 * its own resolver; the resolver's answers fill in the result, and reportResults() sends the list
 * if it differs from the last one sent. Callbacks arrive on the connection's poll thread, while
 * public calls take the connection's lock, so handlers run with that lock held.
 */
#include "QuorvelineCore/discovery/avahi/avahi_browser.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline {

namespace {

// TXT strings as a map: "k=v" gives k -> v, a bare "k" an empty value; the
// first of repeated keys counts. Bytes pass unchanged; the record's decoder
// judges the values.
std::optional<std::map<std::string, std::string>> txtEntries(AvahiStringList* txt) {
    // A missing list is kept apart from one without usable entries: the first gives nullopt, the
    // second an empty map.
    if (!txt)
        return std::nullopt;
    std::map<std::string, std::string> entries;
    for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        const std::string text(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                               avahi_string_list_get_size(item));
        // Splits at the first '=', so "a=b=c" gives a -> "b=c". Without '=' the position is npos
        // and substr takes the whole string as key; "=x" has an empty key and is skipped.
        const auto eq = text.find('=');
        std::string key = text.substr(0, eq);
        if (key.empty())
            continue;
        // emplace leaves an existing entry alone, which is what makes the first of repeated keys
        // count.
        entries.emplace(std::move(key), eq == std::string::npos ? "" : text.substr(eq + 1));
    }
    return entries;
}

// Instance names are DNS labels, which may hold any bytes; what we hand on is text.
std::string labelText(const char* label) {
    return unicode::replacingInvalidUtf8(label ? label : "");
}

}  // namespace

AvahiBrowser::AvahiBrowser(std::shared_ptr<AvahiConnection> connection, std::string type,
                           std::string domain)
    : connection_(std::move(connection)), type_(std::move(type)), domain_(std::move(domain)) {}

AvahiBrowser::~AvahiBrowser() {
    // With the lock held the poll thread can't be inside a callback that uses this object, and
    // after removal and dropBrowser() Avahi keeps no pointer to it. Unlike cancel(), this tells
    // the handlers nothing.
    AvahiConnection::Lock lock(*connection_);
    connection_->removeListener(this);
    dropBrowser();
}

ServiceBrowserFactory AvahiBrowser::factory(std::shared_ptr<AvahiConnection> connection) {
    // The function holds its own reference, so the connection lives at least as long as the
    // factory.
    return [connection](const std::string& type, const std::string& domain) {
        return std::make_unique<AvahiBrowser>(connection, type, domain);
    };
}

void AvahiBrowser::start(Handlers handlers) {
    AvahiConnection::Lock lock(*connection_);
    if (started_)
        return;
    // The flag and the handlers must be set before addListener, which may call
    // avahiClientChanged() at once: createBrowser() refuses to run before the start, and the first
    // reports would find no handler.
    started_ = true;
    handlers_ = std::move(handlers);
    connection_->addListener(this);  // creates the daemon's browser when it runs
}

void AvahiBrowser::cancel() {
    AvahiConnection::Lock lock(*connection_);
    if (!started_ || cancelled_)
        return;
    cancelled_ = true;
    connection_->removeListener(this);
    dropBrowser();
    // The handler is moved out and the stored ones cleared first, so `cancelled` is the last state
    // reported and later reports find nothing to call.
    auto stateHandler = std::move(handlers_.state);
    handlers_ = {};
    if (stateHandler)
        stateHandler(BrowseState{BrowseState::Kind::cancelled, {}});
}

// Called with the connection's lock held. On a client failure the browser and resolvers must be
// freed here, during the notification: the connection frees the client afterwards, and Avahi frees
// the objects attached to a client along with it.
void AvahiBrowser::avahiClientChanged(AvahiClient*, AvahiClientState state) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            createBrowser();
            break;
        case AVAHI_CLIENT_FAILURE:
        case AVAHI_CLIENT_CONNECTING:
            // What the daemon told us is void without it; browse afresh when it returns.
            dropBrowser();
            // A browser that has failed keeps that state and its last reported set even when the
            // daemon goes away. Otherwise dropBrowser() has emptied instances_, so the results
            // reported here are an empty set.
            if (!failed_) {
                reportState(BrowseState{BrowseState::Kind::waiting, {}});
                reportResults();
            }
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            break;
    }
}

void AvahiBrowser::createBrowser() {
    // Running can be announced again while a browser exists, so an existing one is kept. failed_
    // is not reset in this class, so a failed browser isn't recreated when the daemon returns.
    if (!started_ || cancelled_ || failed_ || browser_ || !connection_->isRunning())
        return;
    // Unspecified interface and protocol ask for reports from all of them; a null domain means the
    // daemon's default one.
    browser_ = avahi_service_browser_new(connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         type_.c_str(), domain_.empty() ? nullptr : domain_.c_str(),
                                         AvahiLookupFlags(0), &browserCallback, this);
    if (!browser_) {
        failed_ = true;
        reportState(BrowseState{BrowseState::Kind::failed,
                                avahiErrorText(avahi_client_errno(connection_->client()))});
        return;
    }
    reportState(BrowseState{BrowseState::Kind::ready, {}});
}

void AvahiBrowser::dropBrowser() {
    // Resolvers go before their instances, since each holds a raw Instance pointer as its
    // userdata. References to an Instance are dangling after this. Calling it again does nothing,
    // as the map is empty and browser_ null.
    for (auto& [key, instance] : instances_) {
        if (instance->resolver)
            avahi_service_resolver_free(instance->resolver);
    }
    instances_.clear();
    if (browser_)
        avahi_service_browser_free(browser_);
    browser_ = nullptr;
}

void AvahiBrowser::browserCallback(AvahiServiceBrowser*, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* name, const char* type, const char* domain,
                                   AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiBrowser*>(userdata);
    // Avahi already holds the poll's lock here. The scope records that for this thread, so a Lock
    // taken further down, say by a handler calling cancel(), doesn't try to lock again.
    AvahiConnection::CallbackScope scope(*self->connection_);
    self->handleBrowse(interface, protocol, event, name, type, domain);
}

void AvahiBrowser::handleBrowse(AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiBrowserEvent event, const char* name, const char* type,
                                const char* domain) {
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            // One service seen on interface 2 over IPv4 and over IPv6 has two keys, and so two
            // instances and two resolvers. A repeated report of the same key keeps the running
            // resolver.
            Key key{interface, protocol, name, type, domain};
            if (instances_.contains(key))
                return;
            auto instance = std::make_unique<Instance>();
            instance->owner = this;
            instance->key = key;
            // The resolver keeps the Instance's address. It stays valid because the object lives
            // on the heap and just its unique_ptr moves into the map.
            instance->resolver = avahi_service_resolver_new(
                connection_->client(), interface, protocol, name, type, domain, protocol,
                AvahiLookupFlags(0), &resolverCallback, instance.get());
            if (!instance->resolver)
                log_.debug("não foi possível resolver " + escapePeerText(labelText(name)) + ": " +
                           avahiErrorText(avahi_client_errno(connection_->client())));
            // Stored even without a resolver; lacking a result, it is left out of reports. Nothing
            // is reported yet, since a new instance has no address until it is resolved.
            instances_.emplace(std::move(key), std::move(instance));
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            auto it = instances_.find(Key{interface, protocol, name, type, domain});
            if (it == instances_.end())
                return;
            if (it->second->resolver)
                avahi_service_resolver_free(it->second->resolver);
            instances_.erase(it);
            reportResults();
            break;
        }
        case AVAHI_BROWSER_FAILURE: {
            // Stays failed until cancelled; the last reported set stays too.
            const std::string error = avahiErrorText(avahi_client_errno(connection_->client()));
            dropBrowser();
            failed_ = true;
            reportState(BrowseState{BrowseState::Kind::failed, error});
            break;
        }
        // These mark progress of the daemon's search. Results go out as instances resolve, so
        // there is nothing to do.
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
    }
}

void AvahiBrowser::resolverCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                    AvahiResolverEvent event, const char*, const char*, const char*,
                                    const char* host, const AvahiAddress* address, uint16_t port,
                                    AvahiStringList* txt, AvahiLookupResultFlags flags,
                                    void* userdata) {
    auto* instance = static_cast<Instance*>(userdata);
    AvahiConnection::CallbackScope scope(*instance->owner->connection_);
    instance->owner->handleResolved(*instance, event, host, address, port, txt,
                                    (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0);
}

void AvahiBrowser::handleResolved(Instance& instance, AvahiResolverEvent event, const char* host,
                                  const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                  bool local) {
    const auto& [interface, protocol, name, type, domain] = instance.key;
    if (event == AVAHI_RESOLVER_FAILURE) {
        log_.debug("não foi possível resolver " + escapePeerText(labelText(name.c_str())) + ": " +
                   avahiErrorText(avahi_client_errno(connection_->client())));
        // A failed resolver is spent; the instance waits for the daemon to
        // report it anew.
        avahi_service_resolver_free(instance.resolver);
        // Nulled so that dropBrowser() and a later removal don't free it a second time. Clearing
        // the result takes the service out of the next reported set.
        instance.resolver = nullptr;
        instance.result.reset();
        reportResults();
        return;
    }
    ServiceEndpoint endpoint;
    endpoint.name = labelText(name.c_str());
    endpoint.type = type;
    endpoint.domain = domain;
    endpoint.interfaceIndex = interface;
    // Without an address the family falls back to IPv4 and the address text is not set.
    endpoint.family =
        address && address->proto == AVAHI_PROTO_INET6 ? AddressFamily::ipv6 : AddressFamily::ipv4;
    endpoint.host = labelText(host);
    if (address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        endpoint.address = text;
    }
    endpoint.port = port;
    // The resolver keeps running, so a later answer for the same instance comes through here again
    // and replaces the whole result.
    instance.result = BrowseResult{std::move(endpoint), txtEntries(txt), local};
    reportResults();
}

void AvahiBrowser::reportState(BrowseState state) {
    if (handlers_.state)
        handlers_.state(state);
}

void AvahiBrowser::reportResults() {
    std::vector<BrowseResult> results;
    // The map is sorted by key, interface first, so the list's order doesn't depend on which
    // resolver answered first. The comparison below needs that: the same services in another order
    // would look like a change.
    for (const auto& [key, instance] : instances_) {
        if (instance->result)
            results.push_back(*instance->result);
    }
    // reported_ starts without a value, which differs from an empty list, so a first empty set is
    // still reported; a second one in a row is not.
    if (reported_ == results)
        return;
    reported_ = results;
    if (handlers_.results)
        handlers_.results(std::move(results));
}

}  // namespace quorveline
