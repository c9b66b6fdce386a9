#pragma once

// Small helpers shared by the payload records of the control protocol: how a
// real number is written, the enumerations whose reading never fails, lengths
// in UTF-16 code units and the list of an enumeration's cases.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// A real number as the wire writes it: a whole value as a JSON integer ("150",
// not "150.0"), anything else as the shortest text that reads back the same.
// Non-finite values stay floating so that json::write refuses them.
json::Json realJson(double value);

// Reading that never fails: a value that is not a string, or a string outside
// the table, gives the enumeration's fallback case.
template <json::LenientEnum E>
E decodeForgiving(const json::Json& value) {
    if (value.is_string()) {
        if (auto known = json::enumFromString<E>(value.get_ref<const std::string&>()))
            return *known;
    }
    return json::EnumStrings<E>::fallback;
}

// The cases of an enumeration in the order of its wire table.
template <json::WireEnum E>
constexpr auto allCases() {
    constexpr auto& table = json::EnumStrings<E>::values;
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i)
        cases[i] = table[i].first;
    return cases;
}

// Length of UTF-8 text in UTF-16 code units (scalars beyond the basic
// multilingual plane count two). Bytes of a broken sequence count one each.
std::size_t utf16Length(std::string_view utf8);

// Fails a reading with a message attached to the member it concerns.
[[noreturn]] void failAtKey(std::string_view key, std::string_view message);

}  // namespace quorveline
