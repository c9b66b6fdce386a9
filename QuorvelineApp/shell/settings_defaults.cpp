/*
 * Keeps preferences in one QSettings object, and the methods that touch it hold mutex_ for the
 * whole access. Most getters fetch a copy through read() and check the variant's kind after the
 * lock is released; the setters convert their value and end in store(). The mutex is not
 * recursive, so neither helper may be called while holding it. An absent key gives an invalid
 * variant, which fails the kind checks and comes out as nullopt.
 */
#include "QuorvelineApp/shell/settings_defaults.h"

#include <QStringList>

namespace quorveline::app {

namespace {

QString keyOf(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

bool isText(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}

}  // namespace

SettingsDefaults::SettingsDefaults(const QString& iniFile)
    : settings_(iniFile, QSettings::IniFormat) {}

QString SettingsDefaults::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_.fileName();
}

QVariant SettingsDefaults::read(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return settings_.value(keyOf(key));
}

void SettingsDefaults::store(std::string_view key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    settings_.setValue(keyOf(key), value);
    // Writes the change to the file now, and also takes in what other processes have changed
    // there.
    settings_.sync();
}

// Bools and integers are stored as text, the form they take in the file anyway,
// so a value reads the same before and after the file is loaded again.
std::optional<bool> SettingsDefaults::boolValue(std::string_view key) const {
    const QVariant v = read(key);
    if (!isText(v))
        return std::nullopt;
    // Only the exact lower-case words count: "True" or "1" gives nullopt.
    const QString text = v.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> SettingsDefaults::intValue(std::string_view key) const {
    const QVariant v = read(key);
    if (!isText(v))
        return std::nullopt;
    bool ok = false;
    // Base 10, and the whole text must be a number that fits 64 bits: "42" gives 42, while "4.5"
    // or "9223372036854775808" leaves ok false.
    const qlonglong n = v.toString().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(n);
}

std::optional<std::string> SettingsDefaults::stringValue(std::string_view key) const {
    const QVariant v = read(key);
    if (!isText(v))
        return std::nullopt;
    return v.toString().toStdString();
}

std::optional<Defaults::Bytes> SettingsDefaults::dataValue(std::string_view key) const {
    const QVariant v = read(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = v.toByteArray();
    return Bytes(bytes.begin(), bytes.end());
}

// Does not go through read(): one lock has to cover both contains() and value() so they agree, and
// read() would lock the mutex a second time.
std::optional<Defaults::StringList> SettingsDefaults::stringListValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QString name = keyOf(key);
    // An absent key and a stored empty list both read as an invalid variant; only contains() tells
    // them apart.
    if (!settings_.contains(name))
        return std::nullopt;
    const QVariant v = settings_.value(name);
    StringList list;
    if (!v.isValid())
        return list;  // an empty list is stored as "@Invalid()"
    if (v.typeId() == QMetaType::QStringList) {
        for (const QString& item : v.toStringList())
            list.push_back(item.toStdString());
        return list;
    }
    if (isText(v)) {
        list.push_back(v.toString().toStdString());  // a one-item list is stored bare
        return list;
    }
    return std::nullopt;
}

void SettingsDefaults::setBool(std::string_view key, bool value) {
    store(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void SettingsDefaults::setInt(std::string_view key, std::int64_t value) {
    store(key, QString::number(static_cast<qlonglong>(value)));
}

void SettingsDefaults::setString(std::string_view key, std::string_view value) {
    store(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void SettingsDefaults::setData(std::string_view key, const Bytes& value) {
    // QByteArray copies the bytes, so value need not outlive the call.
    store(key, QByteArray(reinterpret_cast<const char*>(value.data()),
                          static_cast<qsizetype>(value.size())));
}

void SettingsDefaults::setStringList(std::string_view key, const StringList& value) {
    QStringList list;
    for (const std::string& item : value)
        list.append(QString::fromStdString(item));
    store(key, list);
}

bool SettingsDefaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return settings_.contains(keyOf(key));
}

void SettingsDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // QSettings drops sub-settings as well: removing "a" also removes "a/b".
    settings_.remove(keyOf(key));
    settings_.sync();
}

Defaults::StringList SettingsDefaults::keys() const {
    std::lock_guard lock(mutex_);
    QStringList all = settings_.allKeys();
    all.sort();
    StringList out;
    for (const QString& key : all)
        out.push_back(key.toStdString());
    return out;
}

// The numbers of a map go in as text in full precision, so a value reads the
// same before and after the file is loaded again.
std::optional<Defaults::DoubleMap> SettingsDefaults::doubleMapValue(std::string_view key) const {
    const QVariant v = read(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    DoubleMap out;
    const QVariantMap map = v.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool ok = false;
        const double number = it.value().toString().toDouble(&ok);
        // An entry whose text is no number is left out without failing the rest; an empty map
        // comes back empty, not as nullopt.
        if (ok)
            out[it.key().toStdString()] = number;
    }
    return out;
}

void SettingsDefaults::setDoubleMap(std::string_view key, const DoubleMap& value) {
    QVariantMap map;
    for (const auto& [name, number] : value)
        map.insert(QString::fromStdString(name), QString::number(number, 'g', 17));
    store(key, map);
}

}  // namespace quorveline::app
