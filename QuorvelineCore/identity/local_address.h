#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorveline {

// This computer's IPv4 address for pairing invitations: the active interfaces,
// and one address chosen from them (Ethernet and Wi-Fi first; tunnels, bridges,
// peer-to-peer links and link-local addresses never).
namespace LocalAddress {

struct Interface {
    std::string name;
    std::string address;  // dotted decimal
    bool operator==(const Interface&) const = default;
};

// Up, running, non-loopback IPv4 interfaces in the system's order; an interface
// with several addresses appears once per address. Empty on any failure.
std::vector<Interface> interfacesAtivas();

std::optional<std::string> escolher(const std::vector<Interface>& entre);

std::optional<std::string> primaryIPv4();

}  // namespace LocalAddress

}  // namespace quorveline
