#pragma once

// JSON conventions of the wire and of our files:
// - one writer: compact, members sorted by key (nlohmann's default object is a
//   std::map), UTF-8 left as is, non-finite numbers refused;
// - one reader: unknown members ignored, an optional member that is null reads
//   as absent, integers must be JSON integers;
// - enumerations travel as strings, decoded strictly (unknown string is an
//   error) or leniently (unknown string reads as a fallback case).

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvelineCore/common/error.h"

namespace quorveline::json {

using Json = nlohmann::json;

class JsonWriteError : public Error {
  public:
    using Error::Error;
};

// A reading failure; the message describes which member and why.
class JsonReadError : public Error {
  public:
    using Error::Error;
};

// Compact, sorted-key text, byte for byte what Python's
// json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// writes, floating-point numbers included (shortest round-trip digits).
// Throws JsonWriteError for NaN or infinity anywhere.
std::string write(const Json& value);
// Parses UTF-8 JSON text; throws JsonReadError.
Json parse(std::string_view text);
// Throws JsonReadError("esperado objeto") unless `value` is an object.
void requireObject(const Json& value);

// ---- value conversions -----------------------------------------------------

template <typename T>
struct Codec;  // specialised below, for enumerations, and for records

// Records: a type with `Json toJson() const` and `static T fromJson(const Json&)`.
template <typename T>
concept Record = requires(const T& t, const Json& j) {
    { t.toJson() } -> std::same_as<Json>;
    { T::fromJson(j) } -> std::same_as<T>;
};

template <Record T>
struct Codec<T> {
    static Json encode(const T& v) { return v.toJson(); }
    static T decode(const Json& j) {
        if (!j.is_object())
            throw JsonReadError("esperado objeto");
        return T::fromJson(j);
    }
};

template <>
struct Codec<std::string> {
    static Json encode(const std::string& v) { return v; }
    static std::string decode(const Json& j) {
        if (!j.is_string())
            throw JsonReadError("esperado texto");
        return j.get<std::string>();
    }
};

template <>
struct Codec<bool> {
    static Json encode(bool v) { return v; }
    static bool decode(const Json& j) {
        if (!j.is_boolean())
            throw JsonReadError("esperado booleano");
        return j.get<bool>();
    }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
    static Json encode(T v) { return v; }
    static T decode(const Json& j) {
        if (j.is_number_unsigned()) {
            const auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                throw JsonReadError("inteiro fora do intervalo");
            }
            return static_cast<T>(u);
        }
        if (j.is_number_integer()) {
            const auto s = j.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (s < 0)
                    throw JsonReadError("inteiro negativo");
                if (static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max()) {
                    throw JsonReadError("inteiro fora do intervalo");
                }
            } else {
                if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    s > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                    throw JsonReadError("inteiro fora do intervalo");
                }
            }
            return static_cast<T>(s);
        }
        throw JsonReadError("esperado inteiro");
    }
};

template <>
struct Codec<double> {
    static Json encode(double v) { return v; }
    static double decode(const Json& j) {
        if (!j.is_number())
            throw JsonReadError("esperado número");
        return j.get<double>();
    }
};

template <>
struct Codec<Json> {
    static Json encode(const Json& v) { return v; }
    static Json decode(const Json& j) { return j; }
};

template <typename T>
struct Codec<std::vector<T>> {
    static Json encode(const std::vector<T>& v) {
        Json arr = Json::array();
        for (const auto& e : v)
            arr.push_back(Codec<T>::encode(e));
        return arr;
    }
    static std::vector<T> decode(const Json& j) {
        if (!j.is_array())
            throw JsonReadError("esperado lista");
        std::vector<T> out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            try {
                out.push_back(Codec<T>::decode(j[i]));
            } catch (const JsonReadError& e) {
                throw JsonReadError("[" + std::to_string(i) + "]: " + e.message());
            }
        }
        return out;
    }
};

template <typename T>
struct Codec<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& v) {
        Json obj = Json::object();
        for (const auto& [k, e] : v)
            obj[k] = Codec<T>::encode(e);
        return obj;
    }
    static std::map<std::string, T> decode(const Json& j) {
        if (!j.is_object())
            throw JsonReadError("esperado objeto");
        std::map<std::string, T> out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            try {
                out.emplace(it.key(), Codec<T>::decode(it.value()));
            } catch (const JsonReadError& e) {
                throw JsonReadError(it.key() + ": " + e.message());
            }
        }
        return out;
    }
};

// ---- enumerations ----------------------------------------------------------

// Declare an enumeration's wire strings by specialising EnumStrings:
//   template <> struct EnumStrings<Color> {
//       static constexpr std::array<std::pair<Color, std::string_view>, 2> values{{...}};
//       // optional, makes decoding lenient:
//       static constexpr Color fallback = Color::white;
//   };
template <typename E>
struct EnumStrings;

template <typename E>
concept WireEnum = std::is_enum_v<E> && requires {
    EnumStrings<E>::values;
};

template <typename E>
concept LenientEnum = WireEnum<E> && requires {
    EnumStrings<E>::fallback;
};

template <WireEnum E>
std::string_view enumToString(E value) {
    for (const auto& [v, s] : EnumStrings<E>::values) {
        if (v == value)
            return s;
    }
    return {};
}

// Strict: nullopt for a string outside the table.
template <WireEnum E>
std::optional<E> enumFromString(std::string_view text) {
    for (const auto& [v, s] : EnumStrings<E>::values) {
        if (s == text)
            return v;
    }
    return std::nullopt;
}

template <WireEnum E>
struct Codec<E> {
    static Json encode(E v) { return std::string(enumToString(v)); }
    static E decode(const Json& j) {
        if (!j.is_string())
            throw JsonReadError("esperado texto");
        const auto& text = j.get_ref<const std::string&>();
        if (auto v = enumFromString<E>(text))
            return *v;
        if constexpr (LenientEnum<E>) {
            return EnumStrings<E>::fallback;
        } else {
            throw JsonReadError("valor desconhecido \"" + text + "\"");
        }
    }
};

// ---- object members --------------------------------------------------------

template <typename T>
Json encode(const T& value) {
    return Codec<T>::encode(value);
}

template <typename T>
T decode(const Json& j) {
    return Codec<T>::decode(j);
}

// A required member: missing or null is an error.
template <typename T>
T required(const Json& obj, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        throw JsonReadError("membro obrigatório ausente: " + std::string(key));
    }
    try {
        return Codec<T>::decode(*it);
    } catch (const JsonReadError& e) {
        throw JsonReadError(std::string(key) + ": " + e.message());
    }
}

// An optional member: absent or null reads as nullopt.
template <typename T>
std::optional<T> optional(const Json& obj, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    try {
        return Codec<T>::decode(*it);
    } catch (const JsonReadError& e) {
        throw JsonReadError(std::string(key) + ": " + e.message());
    }
}

// Writes `value` under `key`; leaves the member out when the optional is empty.
template <typename T>
void put(Json& obj, const char* key, const T& value) {
    obj[key] = Codec<T>::encode(value);
}

template <typename T>
void put(Json& obj, const char* key, const std::optional<T>& value) {
    if (value)
        obj[key] = Codec<T>::encode(*value);
}

}  // namespace quorveline::json
