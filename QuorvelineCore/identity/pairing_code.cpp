/*
 * Derives the short code that two pairing computers display, so that both reach the same digits
 * whichever side computes them. message sorts the two fingerprints and appends them to the label,
 * compute hashes that and reduces the hash to decimal digits, and format splits the text for
 * display. The functions share no state.
 */
#include "QuorvelineCore/identity/pairing_code.h"

#include <algorithm>
#include <cstdio>

#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::PairingCode {

Bytes message(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Byte-wise unsigned order, a prefix first; on a tie the first argument.
    const bool swap = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    const auto first = swap ? b : a;
    const auto second = swap ? a : b;
    Bytes out(label.begin(), label.end());
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

std::string compute(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const Bytes hash = crypto::sha256(message(a, b));
    // The first four hash bytes are read big-endian, so the result does not depend on the host.
    // Bytes 00 0F 42 47 make 1000007, which modulo 1000000 is 7 and prints as "000007".
    const std::uint32_t number = (std::uint32_t{hash[0]} << 24) | (std::uint32_t{hash[1]} << 16) |
                                 (std::uint32_t{hash[2]} << 8) | std::uint32_t{hash[3]};
    char text[16];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(number % 1'000'000u));
    return text;
}

std::string format(std::string_view code) {
    // Characters, not bytes: split between whole UTF-8 sequences.
    std::size_t characters = 0;
    for (char c : code) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++characters;
    }
    const std::size_t firstHalf = (characters + 1) / 2;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if ((static_cast<unsigned char>(code[i]) & 0xC0) != 0x80) {
            if (seen == firstHalf)
                return std::string(code.substr(0, i)) + " " + std::string(code.substr(i));
            ++seen;
        }
    }
    // Reached with fewer than two characters: "7" becomes "7 " and empty text becomes " ".
    return std::string(code) + " ";
}

}  // namespace quorveline::PairingCode
