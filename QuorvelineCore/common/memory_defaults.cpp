/*
 * Keeps preferences of several types in one ordered map behind a mutex. The typed setters all wrap
 * their value and go through put, and the typed getters go through get, which take the lock
 * themselves; contains, remove and keys lock on their own. No method calls another while holding
 * the lock, which matters because the mutex is not recursive.
 */
#include "QuorvelineCore/common/memory_defaults.h"

namespace quorveline {

template <typename T>
std::optional<T> MemoryDefaults::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    // No conversion between types: a key set with setInt(1) answers nullopt to boolValue, just
    // like a missing key. The copy is made while the lock is held.
    if (const T* value = std::get_if<T>(&it->second))
        return *value;
    return std::nullopt;
}

void MemoryDefaults::put(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    // Replaces the type along with the value, so the last setter decides which getter answers.
    values_.insert_or_assign(std::string(key), std::move(value));
}

std::optional<bool> MemoryDefaults::boolValue(std::string_view key) const {
    return get<bool>(key);
}

std::optional<std::int64_t> MemoryDefaults::intValue(std::string_view key) const {
    return get<std::int64_t>(key);
}

std::optional<std::string> MemoryDefaults::stringValue(std::string_view key) const {
    return get<std::string>(key);
}

std::optional<Defaults::Bytes> MemoryDefaults::dataValue(std::string_view key) const {
    return get<Bytes>(key);
}

std::optional<Defaults::StringList> MemoryDefaults::stringListValue(std::string_view key) const {
    return get<StringList>(key);
}

void MemoryDefaults::setBool(std::string_view key, bool value) {
    put(key, value);
}

void MemoryDefaults::setInt(std::string_view key, std::int64_t value) {
    put(key, value);
}

void MemoryDefaults::setString(std::string_view key, std::string_view value) {
    // The conversion is spelled out because a string_view does not turn into the variant's
    // std::string implicitly.
    put(key, std::string(value));
}

void MemoryDefaults::setData(std::string_view key, const Bytes& value) {
    put(key, value);
}

void MemoryDefaults::setStringList(std::string_view key, const StringList& value) {
    put(key, value);
}

bool MemoryDefaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // True whatever the stored type, so a typed getter may still answer nullopt for this key.
    return values_.find(key) != values_.end();
}

void MemoryDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end())
        values_.erase(it);
}

Defaults::StringList MemoryDefaults::keys() const {
    std::lock_guard lock(mutex_);
    StringList out;
    // A snapshot in key order; another thread may change the map as soon as the lock is released.
    for (const auto& entry : values_)
        out.push_back(entry.first);
    return out;
}

std::optional<Defaults::DoubleMap> MemoryDefaults::doubleMapValue(std::string_view key) const {
    return get<DoubleMap>(key);
}

void MemoryDefaults::setDoubleMap(std::string_view key, const DoubleMap& value) {
    put(key, value);
}

}  // namespace quorveline
