#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorveline {

// A random (version 4) UUID. Text form is the canonical 8-4-4-4-12 hexadecimal.
class Uuid {
  public:
    using Storage = std::array<std::uint8_t, 16>;

    Uuid() = default;
    explicit Uuid(const Storage& bytes) : bytes_(bytes) {}

    // A new UUID from the CSPRNG; throws RandomSourceError when it fails.
    static Uuid random();
    // Parses canonical text in either case; anything else gives nullopt.
    static std::optional<Uuid> parse(std::string_view text);
    // True for canonical text (8-4-4-4-12 hexadecimal digits, either case).
    static bool isCanonical(std::string_view text);

    std::string lowercased() const;
    std::string uppercased() const;
    const Storage& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

  private:
    Storage bytes_{};
};

// Shorthands for the two text forms the protocol mints.
inline std::string newLowercaseUuid() {
    return Uuid::random().lowercased();
}
inline std::string newUppercaseUuid() {
    return Uuid::random().uppercased();
}

}  // namespace quorveline
