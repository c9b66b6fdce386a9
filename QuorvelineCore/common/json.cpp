/*
 * Turns JSON values into text and back. Writing walks the value recursively and appends each piece
 * to one string: containers and numbers are laid out here, while strings and member names go
 * through nlohmann's dump for quoting and escaping. Reading is left to nlohmann, whose exceptions
 * become JsonReadError, so a caller deals with the program's own error type.
 */
#include "QuorvelineCore/common/json.h"

#include <charconv>

namespace quorveline::json {

namespace {

// A finite double as the shortest text that reads back to the same value,
// laid out the way the reference JSON writers of our peers do (Python's repr):
// plain digits for decimal exponents from -4 to 16 with ".0" on whole numbers,
// else d.ddde±XX with at least two exponent digits.
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value))
        throw JsonWriteError("número não finito não pode ser escrito em JSON");
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));

    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // Scientific form has one digit before the point, so dropping the point leaves the significant
    // digits: 1234.5 comes as 1.2345e+03 and gives digits 12345, exponent 3 and point 4.
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    const auto expText = text.substr(e + 1);
    // from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(expText.data() + (expText.front() == '+' ? 1 : 0),
                    expText.data() + expText.size(), exponent);
    // value = 0.d1d2...dn × 10^point
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());

    // point is the decimal exponent plus one: 0.0001 has point -3 and stays plain, 0.00001 has -4
    // and becomes 1e-05; 1e15 has 16 and stays plain, 1e16 has 17 and becomes 1e+16.
    if (point <= -4 || point > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    } else if (point <= 0) {
        out += "0.";
        // 0.00123 has digits 123 and point -2, so two zeros go in before the digits.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // 1200 has digits 12 and point 4, so two zeros follow. Zero comes as 0e+00, with point 1,
        // and ends up as 0.0.
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
}

void appendString(std::string& out, const Json& value) {
    // Invalid UTF-8 is replaced rather than thrown on: our strings are
    // already checked when they enter the program.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first)
                    out += ',';
                first = false;
                // The key is wrapped as a JSON string to get the same quoting and escaping as a
                // string value.
                appendString(out, Json(it.key()));
                out += ':';
                append(out, it.value());
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    out += ',';
                first = false;
                append(out, element);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            appendString(out, value);
            break;
        case Json::value_t::number_float:
            appendDouble(out, value.get<double>());
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        // Kept apart from the signed case, as a value above the int64_t maximum would come out
        // negative there.
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw JsonWriteError("valor sem forma JSON");
    }
}

}  // namespace

std::string write(const Json& value) {
    std::string out;
    // If this throws, the half-written text goes with the local string and the caller gets none of
    // it.
    append(out, value);
    return out;
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JsonReadError(std::string("JSON inválido: ") + e.what());
    }
}

void requireObject(const Json& value) {
    if (!value.is_object())
        throw JsonReadError("esperado objeto");
}

}  // namespace quorveline::json
