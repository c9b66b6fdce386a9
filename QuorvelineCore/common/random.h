#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuorvelineCore/common/error.h"

namespace quorveline {

using Bytes = std::vector<std::uint8_t>;

// Raised when the operating system's secure random source fails. Callers never
// fall back to a predictable value.
class RandomSourceError : public Error {
  public:
    RandomSourceError() : Error("fonte de números aleatórios indisponível") {}
};

// Fills `out` from the CSPRNG; throws RandomSourceError on failure.
void secureRandomFill(std::uint8_t* out, std::size_t count);
Bytes secureRandomBytes(std::size_t count);

}  // namespace quorveline
