/*
 * Declares an in-memory implementation of the Defaults interface, in which each key holds one
 * variant value. Typed overrides meet in two private helpers, get and put, so that locking and
 * type checks for values sit in one place.
 */
#pragma once

#include <map>
#include <mutex>
#include <variant>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline {

// Preferences held in memory only: for tests and for runs that must not touch
// the user's own settings. Values keep their kind exactly.
class MemoryDefaults final : public Defaults {
  public:
    std::optional<bool> boolValue(std::string_view key) const override;
    std::optional<std::int64_t> intValue(std::string_view key) const override;
    std::optional<std::string> stringValue(std::string_view key) const override;
    std::optional<Bytes> dataValue(std::string_view key) const override;
    std::optional<StringList> stringListValue(std::string_view key) const override;

    void setBool(std::string_view key, bool value) override;
    void setInt(std::string_view key, std::int64_t value) override;
    void setString(std::string_view key, std::string_view value) override;
    void setData(std::string_view key, const Bytes& value) override;
    void setStringList(std::string_view key, const StringList& value) override;

    bool contains(std::string_view key) const override;
    void remove(std::string_view key) override;

    StringList keys() const override;
    std::optional<DoubleMap> doubleMapValue(std::string_view key) const override;
    void setDoubleMap(std::string_view key, const DoubleMap& value) override;

  private:
    using Value = std::variant<bool, std::int64_t, std::string, Bytes, StringList, DoubleMap>;

    // T must be one of the alternatives of Value, exactly once, or std::get_if does not compile.
    template <typename T>
    std::optional<T> get(std::string_view key) const;
    // Takes the value by value so that it can be moved into the map.
    void put(std::string_view key, Value value);

    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    // The transparent comparator lets find take a string_view without building a std::string.
    std::map<std::string, Value, std::less<>> values_;
};

}  // namespace quorveline
