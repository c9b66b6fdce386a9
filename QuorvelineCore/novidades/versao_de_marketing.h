#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorveline {

// A user-facing version number such as 1.4.2: one to four decimal parts, trailing
// zero parts ignored (1.2 == 1.2.0), ordered part by part. The text it was parsed
// from is kept as written, since that is what is shown and stored.
class VersaoDeMarketing {
  public:
    // Strict: ASCII digits only, no sign or blank, 1 to 4 parts, each within the
    // signed 64-bit range. Nothing for any other text.
    static std::optional<VersaoDeMarketing> parse(std::string_view text);

    const std::vector<std::int64_t>& partes() const { return partes_; }
    const std::string& description() const { return description_; }

    friend bool operator==(const VersaoDeMarketing& a, const VersaoDeMarketing& b) {
        return a.partes_ == b.partes_;
    }
    friend std::strong_ordering operator<=>(const VersaoDeMarketing& a, const VersaoDeMarketing& b);

    std::size_t hash() const;

  private:
    VersaoDeMarketing(std::vector<std::int64_t> partes, std::string description)
        : partes_(std::move(partes)), description_(std::move(description)) {}

    std::vector<std::int64_t> partes_;
    std::string description_;
};

}  // namespace quorveline

template <>
struct std::hash<quorveline::VersaoDeMarketing> {
    std::size_t operator()(const quorveline::VersaoDeMarketing& v) const { return v.hash(); }
};
