#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quorveline {

// One DNS-SD service as this computer announces it.
struct ServiceAdvertisement {
    std::string name;    // instance name, as "Estúdio [ABCDEF]"
    std::string type;    // "_quorveline._tcp"
    std::string domain;  // "local." ; empty means the default domain
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt;

    friend bool operator==(const ServiceAdvertisement&, const ServiceAdvertisement&) = default;
};

// Publishes a service on the local network. The real backend is Avahi; tests
// use a recording fake. Calls may come from any thread.
class ServiceAdvertiser {
  public:
    virtual ~ServiceAdvertiser() = default;
    // Publishes the service, replacing what this advertiser published before.
    // Problems (daemon away, name collision) are handled and logged inside: a
    // collision takes the alternative name the daemon proposes.
    virtual void publish(const ServiceAdvertisement& service) = 0;
    // Withdraws the service; harmless when nothing is published.
    virtual void withdraw() = 0;
};

}  // namespace quorveline
