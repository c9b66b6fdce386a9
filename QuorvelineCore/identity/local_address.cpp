/*
 * Picks one IPv4 address of this computer. interfacesAtivas() asks the system for its interfaces
 * and keeps the running, non-loopback ones with their addresses as numeric text; escolher() then
 * chooses by interface name and address prefix, without touching the system. primaryIPv4() joins
 * the two. If the system query fails the list is empty, and the choice is nullopt.
 */
#include "QuorvelineCore/identity/local_address.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace quorveline::LocalAddress {

namespace {

// Loopback is in the mask but not in the value compared with, so an interface passes only when it
// is up, running and not loopback.
constexpr unsigned wantedFlags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
constexpr unsigned upAndRunning = IFF_UP | IFF_RUNNING;

// A text shorter than the prefix is compared whole and simply differs.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (startsWith(text, prefix))
            return true;
    }
    return false;
}

// Tunnels, bridges and peer-to-peer links, by the names macOS and Linux give
// them: a phone on the user's network cannot reach the computer through these.
bool isVirtualLink(std::string_view name) {
    return startsWithAny(name, {"utun", "bridge", "awdl", "llw", "tun", "tap", "wg", "docker",
                                "br-", "virbr", "veth", "lxcbr", "lxdbr", "tailscale", "zt"});
}

// The physical Ethernet and Wi-Fi interfaces: "en*" on macOS; "en*", "eth*"
// and "wl*" on Linux.
bool isPhysicalLink(std::string_view name) {
    return startsWithAny(name, {"en", "eth", "wl"});
}

}  // namespace

std::vector<Interface> interfacesAtivas() {
    std::vector<Interface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address, so the null test must precede the family test. There
        // is one entry per address, so a name can appear several times.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & wantedFlags) != upAndRunning)
            continue;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0) {
            continue;
        }
        result.push_back(Interface{entry->ifa_name != nullptr ? entry->ifa_name : "",
                                   std::string(host, ::strnlen(host, sizeof host))});
    }
    ::freeifaddrs(list);
    return result;
}

std::optional<std::string> escolher(const std::vector<Interface>& entre) {
    std::optional<std::string> firstEn;
    std::optional<std::string> firstOther;
    for (const Interface& interface : entre) {
        const std::string_view name = interface.name;
        // Names are matched by prefix; 169.254 is the link-local range, used when no address was
        // assigned.
        if (isVirtualLink(name) || startsWith(interface.address, "169.254."))
            continue;
        if (isPhysicalLink(name)) {
            if (!firstEn)
                firstEn = interface.address;
        } else if (!firstOther) {
            firstOther = interface.address;
        }
    }
    // A physical link wins wherever it stands in the list: with "ppp0" before "eth0", the address
    // of "eth0" is returned. Within each group the first entry counts.
    return firstEn ? firstEn : firstOther;
}

std::optional<std::string> primaryIPv4() {
    return escolher(interfacesAtivas());
}

}  // namespace quorveline::LocalAddress
