#pragma once

#include <cstdint>
#include <optional>

#include <X11/Xlib.h>

namespace quorveline {

// A 32-bit CARDINAL property of a RandR output (our display's vendor, product
// and serial); none when the atom, the property or its shape is missing.
// X errors while reading are caught, not fatal.
std::optional<std::uint32_t> propriedadeDaSaida32(Display* x, XID saida, const char* nome);

}  // namespace quorveline
