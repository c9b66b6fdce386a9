#pragma once

// Standard Base64 (RFC 4648 alphabet with "+" and "/", closing "=" signs, no
// line breaks), as pictures travel inside drag messages.

#include <optional>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

std::string standardBase64Encode(const Bytes& bytes);

// Strict: the length must be a multiple of four, only the alphabet may appear,
// and "=" only as the last one or two characters. Anything else gives nullopt.
std::optional<Bytes> standardBase64Decode(std::string_view text);

}  // namespace quorveline
