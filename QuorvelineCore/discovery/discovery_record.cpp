/*
 * Converts a device's announcement to and from the key and value pairs of a TXT record.
 * decodeTXT() checks the fields one by one and throws a TXTRecordError at the first bad one, so
 * the order of checks decides which error is reported. safeDecodeTXT() wraps it for callers that
 * want the error as a value. encodeTXT() writes the same keys and applies the same fingerprint
 * length and name limit.
 */
#include "QuorvelineCore/discovery/discovery_record.h"

#include <exception>
#include <limits>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

namespace {

std::string describe(const std::string& message, const std::optional<std::string>& key) {
    return key ? message + " (chave: " + *key + ")" : message;
}

// A missing key and an empty value are the same error. The returned reference points into txt, so
// it is valid only while the map is unchanged.
const std::string& readField(const DiscoveryRecord::TXT& txt, std::string_view key) {
    const auto it = txt.find(std::string(key));
    if (it == txt.end() || it->second.empty()) {
        throw TXTRecordError("campo obrigatório ausente: " + std::string(key), std::string(key));
    }
    return it->second;
}

// Base-10 signed 64-bit: one optional sign, then ASCII digits only.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate the magnitude unsigned so that the most negative value fits.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so magnitude cannot pass the limit. With the positive limit
        // 9223372036854775807 and magnitude 922337203685477580, a final 7 gives a bound of
        // 922337203685477580 and passes; a final 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // A magnitude of 2^63 does not fit in int64_t, so it cannot be negated like the others and is
    // returned as the minimum directly.
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// The base is initialised first, so describe() reads message and key before they are moved into
// the members. Message "m" with key "k" gives "m (chave: k)".
TXTRecordError::TXTRecordError(std::string message, std::optional<std::string> key)
    : Error(describe(message, key)), message_(std::move(message)), key_(std::move(key)) {}

DiscoveryRecord::TXT DiscoveryRecord::encodeTXT() const {
    if (fingerprint.size() != DeviceIdentifier::fingerprintBytes) {
        throw TXTRecordError(
            "fingerprint deve ter 32 bytes, recebeu " + std::to_string(fingerprint.size()),
            std::string(TXTKey::fingerprint));
    }
    TXT txt;
    txt[std::string(TXTKey::version)] = std::to_string(protocolVersion);
    txt[std::string(TXTKey::deviceId)] = deviceId;
    txt[std::string(TXTKey::fingerprint)] = DeviceIdentifier::base64URLEncode(fingerprint);
    // Shortened to the limit that decodeTXT() enforces, since a longer name would make the
    // receiver refuse the whole record.
    txt[std::string(TXTKey::displayName)] = truncateDisplayName(displayName, maxDisplayNameBytes);
    txt[std::string(TXTKey::platform)] = json::enumToString(platform);
    txt[std::string(TXTKey::role)] = json::enumToString(role);
    return txt;
}

DiscoveryRecord DiscoveryRecord::decodeTXT(const TXT& txt) {
    const std::string versionKey(TXTKey::version);
    const std::string idKey(TXTKey::deviceId);
    const std::string fpKey(TXTKey::fingerprint);

    const std::string& versionText = readField(txt, TXTKey::version);
    const auto version = parseInteger(versionText);
    // There is no upper bound: a version newer than this program's still decodes, and the caller
    // sees its number in the record.
    if (!version || *version < 1)
        throw TXTRecordError("versão inválida: " + versionText, versionKey);

    const std::string& id = readField(txt, TXTKey::deviceId);
    if (!DeviceIdentifier::isValidDeviceId(id))
        throw TXTRecordError("deviceId inválido: " + id, idKey);

    const std::string& fpText = readField(txt, TXTKey::fingerprint);
    const auto fingerprint = DeviceIdentifier::base64URLDecode(fpText);
    if (!fingerprint)
        throw TXTRecordError("fingerprint não é base64url válido", fpKey);
    if (fingerprint->size() != DeviceIdentifier::fingerprintBytes) {
        throw TXTRecordError(
            "fingerprint deve ter 32 bytes, recebeu " + std::to_string(fingerprint->size()), fpKey);
    }
    // The id is derived again from the fingerprint, so a record cannot pair one device's id with
    // another's fingerprint.
    if (DeviceIdentifier::deviceId(*fingerprint) != id)
        throw TXTRecordError("deviceId não corresponde ao fingerprint", idKey);

    // Platforms are read leniently (a newer peer may announce one we do not
    // know); `unknown` is never announced, so the text "unknown" reads as such too.
    const auto platform = json::enumFromString<Platform>(readField(txt, TXTKey::platform))
                              .value_or(Platform::unknown);

    // Unlike the platform, an unrecognised role rejects the record; there is no fallback value.
    const std::string& roleText = readField(txt, TXTKey::role);
    const auto role = json::enumFromString<ServiceRole>(roleText);
    if (!role)
        throw TXTRecordError("papel desconhecido: " + roleText, std::string(TXTKey::role));

    const std::string& name = readField(txt, TXTKey::displayName);
    if (name.size() > maxDisplayNameBytes)
        throw TXTRecordError("nome excede o limite de bytes", std::string(TXTKey::displayName));
    // The name reaches lists, menus and logs; bytes that are not text are refused
    // here rather than carried on.
    if (!unicode::isValidUtf8(name))
        throw TXTRecordError("nome não é UTF-8 válido", std::string(TXTKey::displayName));

    return DiscoveryRecord{*version, id, *fingerprint, name, platform, *role};
}

std::variant<DiscoveryRecord, TXTRecordError> DiscoveryRecord::safeDecodeTXT(const TXT& txt) {
    try {
        return decodeTXT(txt);
    } catch (const TXTRecordError& e) {
        // Returned as caught, which keeps the key of the offending field. Other standard
        // exceptions become an error with no key.
        return e;
    } catch (const std::exception& e) {
        return TXTRecordError(e.what());
    }
}

std::string DiscoveryRecord::truncateDisplayName(std::string_view name, std::size_t maxBytes) {
    return std::string(unicode::graphemePrefix(name, maxBytes));
}

}  // namespace quorveline
