// Reads arbitrary text as a pairing invitation URI. Whatever the reader
// accepts must be written back and read again to the same invitation.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "QuorvelineCore/identity/pairing_invitation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorveline::PairingInvitation;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = PairingInvitation::safeParse(text);
    if (const auto* invitation = std::get_if<PairingInvitation>(&result)) {
        const auto again = PairingInvitation::safeParse(invitation->uriString());
        const auto* reread = std::get_if<PairingInvitation>(&again);
        if (reread == nullptr || !(*reread == *invitation))
            std::abort();
    }
    return 0;
}
