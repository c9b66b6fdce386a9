#pragma once

#include <optional>
#include <string_view>

namespace quorveline {

// What a session must be before the server reads a message type.
enum class MessageGate {
    none,           // anyone, before or without a hello
    trustedLink,    // the certificate is paired; else refused as not paired
    trustedSilent,  // the certificate is paired; else dropped without a word
    paired,         // paired certificate and an accepted hello; else refused as not paired
};

// The message types the server reads from an accepted link, with their gate.
// Types not listed (those the server only sends, and unknown ones) are answered
// as unsupported.
std::optional<MessageGate> gateForIncomingType(std::string_view type);

}  // namespace quorveline
