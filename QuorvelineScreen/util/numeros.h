#pragma once

#include <optional>
#include <span>
#include <string>

namespace quorveline {

// Nearest-rank percentile of an ascending list; none for an empty one.
std::optional<double> percentil(std::span<const double> ordenados, double p);

// "%.3f" without trailing zeros, but keeping one digit after the point:
// 1.5 → "1.5", 2 → "2.0", 1/3 → "0.333".
std::string fCompacto(double valor);

}  // namespace quorveline
