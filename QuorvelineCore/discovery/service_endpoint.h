#pragma once

#include <cstdint>
#include <string>

namespace quorveline {

enum class AddressFamily { ipv4, ipv6 };

// A DNS-SD service instance as resolved on one network interface: what a
// connection to the device is opened with. The daemon reports an instance once
// per interface and address family, so one instance may have several.
struct ServiceEndpoint {
    std::string name;    // instance name, as "Pixel [ABCDEF]"
    std::string type;    // "_quorveline._tcp"
    std::string domain;  // "local"
    int interfaceIndex = 0;
    AddressFamily family = AddressFamily::ipv4;
    std::string host;     // target host, as "pixel.local"
    std::string address;  // numeric; an IPv6 link-local address is scoped by interfaceIndex
    std::uint16_t port = 0;

    bool operator==(const ServiceEndpoint&) const = default;
};

// The fixed rule that picks one endpoint when a device is seen on several
// interfaces or address families, so the choice does not depend on the order
// the daemon reports them in: IPv4 before IPv6, then the lower interface index,
// then the remaining fields, so that two different endpoints never tie.
// True when `a` is to be kept over `b`.
bool preferEndpoint(const ServiceEndpoint& a, const ServiceEndpoint& b);

}  // namespace quorveline
