/*
 * Orders endpoints lexicographically over a tuple of their fields, so family decides first, then
 * interface index, with port last.
 */
#include "QuorvelineCore/discovery/service_endpoint.h"

#include <tuple>

namespace quorveline {

bool preferEndpoint(const ServiceEndpoint& a, const ServiceEndpoint& b) {
    auto key = [](const ServiceEndpoint& e) {
        return std::tie(e.family, e.interfaceIndex, e.name, e.type, e.domain, e.address, e.host,
                        e.port);
    };
    return key(a) < key(b);
}

}  // namespace quorveline
