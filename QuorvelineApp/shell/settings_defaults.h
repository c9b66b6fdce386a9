#pragma once

#include <mutex>

#include <QSettings>
#include <QString>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app {

// The user's preferences in an INI file through QSettings. INI keeps no kinds, so
// a getter also accepts a stored text that reads as its kind ("true", "42"), and
// a text can be read back from a key that was set as a Bool or an integer. Every
// change is written to disk at once.
class SettingsDefaults final : public Defaults {
  public:
    explicit SettingsDefaults(const QString& iniFile);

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

    QString fileName() const;

  private:
    QVariant read(std::string_view key) const;
    void store(std::string_view key, const QVariant& value);

    mutable std::mutex mutex_;
    mutable QSettings settings_;
};

}  // namespace quorveline::app
