/*
 * Turns a pairing invitation into a URI and back, reporting bad input as PairingUriError with the
 * query key at fault where there is one. Writing checks the sizes and the device id before it
 * builds any text. Reading trims the input, splits it as a URI, checks scheme and action, collects
 * the query into a map and then validates it key by key, so the first bad key in that order is the
 * one reported. The helpers pass plain values along and keep no state between calls.
 */
#include "QuorvelineCore/identity/pairing_invitation.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "QuorvelineCore/common/uri_reference.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_constants.h"

namespace quorveline {

namespace {

namespace Param = PairingConstants::Param;

// Characters that stay unescaped in the name and address. '&', '=' and '%' are left out because
// queryItems splits on the first two and decoding gives the third a meaning.
constexpr std::string_view nameKeepSet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
constexpr std::size_t maxNameCharacters = 64;

// U8_NEXT moves i past one sequence and yields a negative value for an ill-formed one. Empty text
// counts as valid.
bool isValidUtf8(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// Trims Unicode white space and line breaks at both ends.
std::string_view trimmed(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        // An ill-formed sequence ends the trimming and stays in the text, so bad bytes are left
        // for the later parsing to judge.
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        // start is the lower bound for stepping back, so the two scans cannot cross. Text made
        // only of white space ends with end == start and gives an empty view.
        U8_PREV(text.data(), start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// User-perceived characters (extended grapheme clusters) of valid UTF-8.
std::size_t graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> textGuard(utext, utext_close);
    UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // ICU calls do nothing once status holds a failure, so one check after both opens is enough,
    // and the guards already own whatever did open. Declared second, the iterator is closed before
    // the text it reads.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iteratorGuard(iterator, ubrk_close);
    if (U_FAILURE(status))
        return text.size();  // never under-counts: every cluster has a byte
    ubrk_setUText(iterator, utext, &status);
    if (U_FAILURE(status))
        return text.size();
    std::size_t count = 0;
    ubrk_first(iterator);
    while (ubrk_next(iterator) != UBRK_DONE)
        ++count;
    return count;
}

// An optional "+" or "-" and one or more ASCII digits, within int64.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Catches both empty input and a lone sign.
    if (text.empty())
        return std::nullopt;
    // A second sign, as in "+-5", and blanks or other trailing text are refused here, leaving
    // from_chars only overflow to report.
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > max)
            return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // only with a minus sign. That magnitude has no positive int64 to negate, so it is returned as
    // the minimum directly.
    if (magnitude > max + 1)
        return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
}

// For each name, the value of its first item (nullopt: the item had no value or
// it did not decode to UTF-8).
using QueryItems = std::map<std::string, std::optional<std::string>>;

// Splits on '&', then on the first '=' of each item, so a value may itself contain '='.
// "v=1&v=2&n" gives v the value "1" and n no value. Items whose name fails to decode are dropped
// without an error.
QueryItems queryItems(const std::optional<std::string>& query) {
    QueryItems items;
    if (!query)
        return items;
    std::string_view rest = *query;
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const std::size_t equals = item.find('=');
        const std::optional<std::string> name = percentDecode(item.substr(0, equals));
        if (name && isValidUtf8(*name) && !items.contains(*name)) {
            std::optional<std::string> value;
            if (equals != std::string_view::npos) {
                value = percentDecode(item.substr(equals + 1));
                if (value && !isValidUtf8(*value))
                    value.reset();
            }
            // Stored even when the value is missing or undecodable, so a bad first item still
            // blocks later ones of the same name: "n=%FF&n=x" leaves n without a value.
            items.emplace(*name, std::move(value));
        }
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return items;
}

// The non-empty value of the first item named `key`, or nullopt.
std::optional<std::string> present(const QueryItems& items, std::string_view key) {
    // A missing key, a key without '=' and an empty value such as "p=" all count as absent, which
    // lets callers treat the three alike.
    const auto found = items.find(std::string(key));
    if (found == items.end() || !found->second || found->second->empty())
        return std::nullopt;
    return found->second;
}

std::string required(const QueryItems& items, std::string_view key) {
    std::optional<std::string> value = present(items, key);
    if (!value)
        throw PairingUriError("parâmetro obrigatório ausente: " + std::string(key),
                              std::string(key));
    return std::move(*value);
}

// Used for both the fingerprint and the token, which share the 32-byte length. The error carries
// only the key and the decoded size, so the token's content does not reach the message.
Bytes decodeKey(const std::string& value, std::string_view key) {
    std::optional<Bytes> bytes = DeviceIdentifier::base64URLDecode(value);
    if (!bytes)
        throw PairingUriError(std::string(key) + " não é base64url válido", std::string(key));
    if (bytes->size() != 32) {
        throw PairingUriError(
            std::string(key) + " deve ter 32 bytes, recebeu " + std::to_string(bytes->size()),
            std::string(key));
    }
    return std::move(*bytes);
}

}  // namespace

// The base class is initialised before the members, so it reads message and field while they are
// still intact; only then are they moved into place.
PairingUriError::PairingUriError(std::string message, std::optional<std::string> field)
    : Error(field ? message + " (parâmetro: " + *field + ")" : message),
      message_(std::move(message)),
      field_(std::move(field)) {}

Bytes PairingInvitation::generateToken() {
    return secureRandomBytes(PairingConstants::tokenBytes);
}

std::string PairingInvitation::uriString() const {
    if (fingerprint.size() != 32) {
        throw PairingUriError(
            "fingerprint deve ter 32 bytes, recebeu " + std::to_string(fingerprint.size()),
            std::string(Param::fingerprint));
    }
    if (token.size() != PairingConstants::tokenBytes) {
        throw PairingUriError("token deve ter " + std::to_string(PairingConstants::tokenBytes) +
                                  " bytes, recebeu " + std::to_string(token.size()),
                              std::string(Param::token));
    }
    if (!DeviceIdentifier::isValidDeviceId(deviceId))
        throw PairingUriError("deviceId inválido: " + deviceId, std::string(Param::deviceId));

    // Appended piece by piece: GCC 12 sees a false out-of-bounds copy in the
    // chain of temporaries once <string> comes from a precompiled header.
    std::string uri(PairingConstants::uriScheme);
    uri += "://";
    uri += PairingConstants::uriAction;
    uri += '?';
    uri += "v=" + std::to_string(protocolVersion);
    uri += "&id=" + deviceId;
    uri += "&fp=" + DeviceIdentifier::base64URLEncode(fingerprint);
    uri += "&psk=" + DeviceIdentifier::base64URLEncode(token);
    uri += "&n=" + percentEncode(displayName, nameKeepSet);
    // The optional keys are left out when unset, and parse reads their absence back as nullopt.
    if (address)
        uri += "&a=" + percentEncode(*address, nameKeepSet);
    if (port)
        uri += "&p=" + std::to_string(*port);
    return uri;
}

PairingInvitation PairingInvitation::parse(std::string_view text) {
    // Trimming comes first so that white space or a line break around pasted text does not spoil
    // the URI.
    const std::optional<UriReference> uri = UriReference::parse(trimmed(text));
    if (!uri)
        throw PairingUriError("não é uma URI válida");

    // The scheme is optional, and an absent one compares unequal to any text, so it is refused
    // here too and reported as "nenhum".
    if (uri->scheme != PairingConstants::uriScheme)
        throw PairingUriError("esquema inesperado: " + uri->scheme.value_or("nenhum"));

    std::string action;
    if (uri->host && !uri->host->empty()) {
        action = percentDecode(*uri->host).value_or(*uri->host);
    } else {
        action = uri->path;
        if (!action.empty() && action[0] == '/')
            action.erase(0, 1);
        action = percentDecode(action).value_or(action);
    }
    if (action != PairingConstants::uriAction)
        throw PairingUriError("ação desconhecida: " + action);

    const QueryItems items = queryItems(uri->query);
    PairingInvitation invitation;

    // Any version from 1 up is accepted at this point, so a version 2 invitation still parses if
    // its other keys are valid. PairingWindow::verify compares versions for equality.
    const std::optional<std::int64_t> version = parseInteger(required(items, Param::version));
    if (!version || *version < 1)
        throw PairingUriError("versão inválida", std::string(Param::version));
    invitation.protocolVersion = *version;

    invitation.deviceId = required(items, Param::deviceId);
    if (!DeviceIdentifier::isValidDeviceId(invitation.deviceId)) {
        throw PairingUriError("deviceId inválido: " + invitation.deviceId,
                              std::string(Param::deviceId));
    }

    invitation.fingerprint = decodeKey(required(items, Param::fingerprint), Param::fingerprint);
    invitation.token = decodeKey(required(items, Param::token), Param::token);

    invitation.displayName = required(items, Param::displayName);
    // The limit counts what a reader sees as characters, so an accented letter made of two code
    // points counts once. graphemeCount needs valid UTF-8, which queryItems has ensured for every
    // value it keeps.
    if (graphemeCount(invitation.displayName) > maxNameCharacters)
        throw PairingUriError("nome longo demais", std::string(Param::displayName));

    // An absent or empty port leaves the field unset, but one that is given must be a number from
    // 1 to 65535; "0" and "65536" both throw. The range check is what lets the cast to 16 bits
    // keep the value.
    if (const std::optional<std::string> port = present(items, Param::port)) {
        const std::optional<std::int64_t> number = parseInteger(*port);
        if (!number || *number < 1 || *number > 65535)
            throw PairingUriError("porta inválida: " + *port, std::string(Param::port));
        invitation.port = static_cast<std::uint16_t>(*number);
    }
    invitation.address = present(items, Param::address);
    return invitation;
}

std::variant<PairingInvitation, PairingUriError> PairingInvitation::safeParse(
    std::string_view text) {
    // PairingUriError must be caught first, because the general handler would keep only the text
    // of what() and lose the separate field. Other standard exceptions become an error without a
    // field.
    try {
        return parse(text);
    } catch (const PairingUriError& error) {
        return error;
    } catch (const std::exception& error) {
        return PairingUriError(error.what());
    }
}

}  // namespace quorveline
