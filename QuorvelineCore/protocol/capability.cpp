/*
 * Separates the capabilities announced by default from those the application chooses.
 * supportedCapabilities walks the string table and keeps what isHostSpecific turns down, so a new
 * table entry is announced unless the switch or a "screen." name holds it back.
 */
#include "QuorvelineCore/protocol/capability.h"

namespace quorveline {

bool isHostSpecific(Capability capability) {
    switch (capability) {
        case Capability::notificationMirror:
        case Capability::clipboardManual:
        case Capability::clipboardImage:
        case Capability::drag:
        case Capability::dragEdges:
        case Capability::dragComputer:
        case Capability::dragColor:
            return true;
        default:
            // Every screen feature belongs to the host, whatever its name.
            return json::enumToString(capability).starts_with("screen.");
    }
}

std::vector<Capability> supportedCapabilities() {
    std::vector<Capability> out;
    for (const auto& [capability, text] : json::EnumStrings<Capability>::values) {
        // unknown needs its own test, since isHostSpecific returns false for its text "?".
        if (capability != Capability::unknown && !isHostSpecific(capability))
            out.push_back(capability);
    }
    return out;
}

}  // namespace quorveline
