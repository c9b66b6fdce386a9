#pragma once

#include <avahi-client/publish.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/avahi/avahi_connection.h"
#include "QuorvelineCore/discovery/service_advertiser.h"

namespace quorveline {

// Publishes one DNS-SD service through the avahi-daemon with an entry group.
// A name taken by someone else is replaced by the name Avahi proposes
// (avahi_alternative_service_name) and kept for later re-publications of the
// same requested name; when the daemon restarts the service is registered
// again as soon as it is back. Thread-safe.
class AvahiServiceAdvertiser final : public ServiceAdvertiser, private AvahiConnection::Listener {
  public:
    explicit AvahiServiceAdvertiser(
        std::shared_ptr<AvahiConnection> connection = AvahiConnection::shared());
    ~AvahiServiceAdvertiser() override;
    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void publish(const ServiceAdvertisement& service) override;
    void withdraw() override;

    // Replaces the default answer to a name collision (the alternative name
    // Avahi proposes) with a name of the owner's choosing, for names that are
    // records rather than words. Called with the taken name under the daemon
    // connection's lock: it must not call back into this advertiser.
    void setCollisionRenamer(std::function<std::string(const std::string& taken)> renamer);

    // The instance name in use: the requested one, or the alternative taken
    // after a collision. Empty when nothing is published.
    std::string currentName() const;

  private:
    void avahiClientChanged(AvahiClient* client, AvahiClientState state) override;
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    void handleGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state);
    void registerService();
    bool updateTxt();
    void takeAlternativeName();
    void freeGroup();

    std::shared_ptr<AvahiConnection> connection_;
    Log log_ = Log::core("server");
    // Everything below is guarded by the connection's lock.
    std::optional<ServiceAdvertisement> wanted_;
    std::function<std::string(const std::string&)> renamer_;
    std::string name_;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace quorveline
