/*
 * Cuts a device name to the byte limit without splitting a character; exactly 128 bytes pass
 * unchanged, and an absent name stays absent.
 */
#include "QuorvelineCore/protocol/peer_display_name.h"

#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline {

std::string peerDisplayName(std::string name) {
    if (name.size() <= maxPeerDisplayNameBytes)
        return name;
    return std::string(unicode::graphemePrefix(name, maxPeerDisplayNameBytes));
}

std::optional<std::string> peerDisplayName(std::optional<std::string> name) {
    if (!name)
        return name;
    return peerDisplayName(std::move(*name));
}

}  // namespace quorveline
