/*
 * Does the untyped half of a strict read: it parses raw bytes into a JSON tree and walks that tree
 * along the dotted paths a record declares. The header's templates get the tree from
 * envelopePayload() or parseDocument(), then call checkPaths(), and only then decode into typed
 * members, where the way a number was written would be lost. A walk that meets a missing member or
 * an unexpected kind of value ends quietly and leaves the matter to the typed decode.
 */
#include "QuorvelineCore/screen/screen_json.h"

namespace quorveline::ScreenJSON::detail {

namespace {

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view arraySuffix = "[]";

}  // namespace

// The pieces are views into the path, whose text must outlive them. "modes[].w" becomes "modes[]"
// and "w"; empty pieces are dropped.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> components;
    while (true) {
        const auto dot = path.find('.');
        const auto component = path.substr(0, dot);
        if (!component.empty())
            components.push_back(component);
        if (dot == std::string_view::npos)
            break;
        path.remove_prefix(dot + 1);
    }
    return components;
}

// Descends one component per call, carrying the full path along only for the message. With
// "modes[].w" and widths written as 1280 and 1280.0, the first element passes and the second
// throws.
void checkInteger(const json::Json& value, std::span<const std::string_view> components,
                  std::string_view full) {
    if (components.empty()) {
        // The parser keeps a number as floating point exactly when its text has
        // a fraction or an exponent; other kinds are left to the typed decode.
        if (value.is_number_float())
            throw Error("inteiro com parte fracionária em " + std::string(full));
        return;
    }
    if (!value.is_object())
        return;
    const auto head = components.front();
    const auto rest = components.subspan(1);
    if (head.ends_with(arraySuffix)) {
        const auto it = value.find(head.substr(0, head.size() - arraySuffix.size()));
        if (it == value.end() || !it->is_array())
            return;
        for (const auto& element : *it)
            checkInteger(element, rest, full);
        return;
    }
    const auto it = value.find(head);
    if (it != value.end())
        checkInteger(*it, rest, full);
}

// Knows no "[]" suffix, unlike checkInteger, so optional paths have to name plain members. Only
// the last component is tested; a null met on the way there ends the walk without an error.
void checkNotNull(const json::Json& value, std::span<const std::string_view> components,
                  std::string_view full) {
    if (components.empty() || !value.is_object())
        return;
    const auto it = value.find(components.front());
    if (it == value.end())
        return;
    if (components.size() == 1) {
        if (it->is_null())
            throw Error(std::string(full) + " não pode ser null (ausente, sim)");
        return;
    }
    checkNotNull(*it, components.subspan(1), full);
}

void checkPaths(const json::Json& object, std::span<const std::string_view> integerPaths,
                std::span<const std::string_view> optionalPaths) {
    // The vector from splitPath is a temporary that lives until the call returns, which is long
    // enough for the span over it.
    for (const auto path : integerPaths)
        checkInteger(object, splitPath(path), path);
    for (const auto path : optionalPaths)
        checkNotNull(object, splitPath(path), path);
}

json::Json envelopePayload(std::span<const std::uint8_t> raw) {
    json::Json message;
    try {
        message = json::parse(asText(raw));
    } catch (const json::JsonReadError&) {
        // The parser's own words are not worth handing to the peer here.
        throw Error("envelope sem payload");
    }
    if (!message.is_object())
        throw Error("envelope sem payload");
    const auto it = message.find("payload");
    if (it == message.end())
        throw Error("envelope sem payload");
    // The tree is local to this call, so the payload is moved out instead of copied.
    return std::move(*it);
}

json::Json parseDocument(std::span<const std::uint8_t> data) {
    try {
        return json::parse(asText(data));
    } catch (const json::JsonReadError& e) {
        // json::parse already words it as "JSON inválido: " and the parser's description.
        throw Error(e.message());
    }
}

void throwUnreadable(const std::string& description) {
    throw Error("payload ilegível: " + description);
}

}  // namespace quorveline::ScreenJSON::detail
