#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorveline {

// The user's persistent preferences, one value per key. A getter answers nothing
// when the key is absent or holds a value of another kind, so every caller keeps
// its own default. Implementations are safe to call from any thread.
class Defaults {
  public:
    using Bytes = std::vector<std::uint8_t>;
    using StringList = std::vector<std::string>;

    virtual ~Defaults() = default;

    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    virtual std::optional<std::int64_t> intValue(std::string_view key) const = 0;
    virtual std::optional<std::string> stringValue(std::string_view key) const = 0;
    virtual std::optional<Bytes> dataValue(std::string_view key) const = 0;
    virtual std::optional<StringList> stringListValue(std::string_view key) const = 0;

    virtual void setBool(std::string_view key, bool value) = 0;
    virtual void setInt(std::string_view key, std::int64_t value) = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setData(std::string_view key, const Bytes& value) = 0;
    virtual void setStringList(std::string_view key, const StringList& value) = 0;

    virtual bool contains(std::string_view key) const = 0;
    virtual void remove(std::string_view key) = 0;

    // Every key that holds a value, in ascending order.
    virtual StringList keys() const { return {}; }
    // A map of names to numbers kept under one key.
    using DoubleMap = std::map<std::string, double>;
    virtual std::optional<DoubleMap> doubleMapValue(std::string_view /*key*/) const {
        return std::nullopt;
    }
    virtual void setDoubleMap(std::string_view /*key*/, const DoubleMap& /*value*/) {}
};

}  // namespace quorveline
