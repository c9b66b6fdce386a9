#include "QuorvelineCore/common/json.h"

namespace quorveline::json {

namespace {

void refuseNonFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) {
                throw JsonWriteError("número não finito não pode ser escrito em JSON");
            }
            break;
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& element : value)
                refuseNonFinite(element);
            break;
        default:
            break;
    }
}

}  // namespace

std::string write(const Json& value) {
    refuseNonFinite(value);
    // Invalid UTF-8 is replaced rather than thrown on: our strings are
    // already checked when they enter the program.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JsonReadError(std::string("JSON inválido: ") + e.what());
    }
}

}  // namespace quorveline::json
