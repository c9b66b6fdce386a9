#pragma once

// Hexadecimal text to bytes and back, for tests that talk to Python peers
// (fingerprints, raw frames).

#include <cstdint>
#include <string>

#include "QuorvelineCore/common/random.h"

namespace quorveline::testing {

inline Bytes bytesFromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hexOf(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace quorveline::testing
