#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline {

// Device ids, fingerprints and the text codecs the protocol carries them in.
// A fingerprint is the SHA-256 of a certificate's DER bytes; a device id is the
// base32 form of its first 16 bytes (26 upper-case characters, no padding).
namespace DeviceIdentifier {

inline constexpr std::size_t fingerprintBytes = 32;
inline constexpr std::size_t deviceIdBytes = 16;
inline constexpr std::size_t deviceIdLength = 26;

class InvalidFingerprintLength : public Error {
  public:
    explicit InvalidFingerprintLength(std::size_t count)
        : Error("impressão digital com " + std::to_string(count) + " bytes"), count(count) {}
    std::size_t count;
};

class InvalidBase32Character : public Error {
  public:
    explicit InvalidBase32Character(char c)
        : Error(std::string("caractere base32 inválido: ") + c), character(c) {}
    char character;
};

// Throws InvalidFingerprintLength unless the input is exactly 32 bytes.
std::string deviceId(std::span<const std::uint8_t> fingerprint);
bool isValidDeviceId(std::string_view text);

std::string base32Encode(std::span<const std::uint8_t> bytes);
// Throws InvalidBase32Character at the first character outside the alphabet.
Bytes base32Decode(std::string_view text);

// base64url without padding.
std::string base64URLEncode(std::span<const std::uint8_t> bytes);
// Lenient: accepts base64url and standard Base64, padded or not; nullopt when it
// does not decode.
std::optional<Bytes> base64URLDecode(std::string_view text);

// Standard Base64 with padding (RFC 4648 section 4).
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict standard Base64; nullopt when it does not decode.
std::optional<Bytes> base64Decode(std::string_view text);

// First 8 bytes as "DEAD BEEF CAFE BABE".
std::string shortFingerprint(std::span<const std::uint8_t> fingerprint);

// Constant-time comparison (time depends on the length only).
bool fingerprintsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace DeviceIdentifier

}  // namespace quorveline
