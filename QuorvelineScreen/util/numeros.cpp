#include "QuorvelineScreen/util/numeros.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace quorveline {

std::optional<double> percentil(std::span<const double> ordenados, double p) {
    const auto n = static_cast<std::int64_t>(ordenados.size());
    if (n == 0)
        return std::nullopt;
    const double k = std::ceil(static_cast<double>(n) * p);
    // Outside 0…1 the product may not fit; clamp before converting.
    std::int64_t i = k - 1 >= static_cast<double>(n - 1) ? n - 1
                     : k - 1 <= 0                        ? 0
                                                         : static_cast<std::int64_t>(k - 1);
    i = std::clamp<std::int64_t>(i, 0, n - 1);
    return ordenados[static_cast<std::size_t>(i)];
}

std::string fCompacto(double valor) {
    // to_chars ignores the process locale, which the GUI sets from the
    // environment (a comma in pt_BR); log lines always use a full stop.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, valor, std::chars_format::fixed, 3);
    std::string texto(buffer, result.ptr);
    while (!texto.empty() && texto.back() == '0') {
        if (texto.size() >= 2 && texto[texto.size() - 2] == '.')
            break;
        texto.pop_back();
    }
    return texto;
}

}  // namespace quorveline
