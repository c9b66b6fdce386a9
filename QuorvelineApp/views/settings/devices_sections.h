#pragma once

#include <map>
#include <string>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorveline::app {

class AppModel;
class Dot;
class VelumbraButton;

// "Aparelhos pareados": every trusted device with its connection dot, its short
// fingerprint and "Esquecer".
class PairedDevicesSection final : public QWidget {
  public:
    explicit PairedDevicesSection(AppModel& model);
    int rowCount() const { return static_cast<int>(rows_.size()); }
    int separatorCount() const { return separators_; }
    Dot* dot(const std::string& deviceId) const;
    QLabel* fingerprint(const std::string& deviceId) const;
    VelumbraButton* forgetButton(const std::string& deviceId) const;
    bool showingEmpty() const;

  private:
    void rebuild();
    struct Row {
        Dot* dot;
        QLabel* fingerprint;
        VelumbraButton* forget;
    };
    AppModel& model_;
    QVBoxLayout* layout_;
    std::map<std::string, Row> rows_;
    int separators_ = 0;
    bool empty_ = true;
};

// "Identidade": this computer's device code and short fingerprint, and the
// notice when the TLS credential lives only in memory.
class IdentitySection final : public QWidget {
  public:
    explicit IdentitySection(AppModel& model);
    // The value shown beside a label; empty when there is no such row.
    QString value(const QString& label) const;
    bool showingNotice() const;

  private:
    void rebuild();
    AppModel& model_;
    QVBoxLayout* layout_;
    std::map<QString, QLabel*> values_;
    bool notice_ = false;
};

// "Na rede agora": the devices seen on the network, paired ones marked, "Parear"
// for a computer that can be asked.
class NetworkSection final : public QWidget {
  public:
    explicit NetworkSection(AppModel& model);
    // What the row's trailing edge shows: "versão v3", "pareado", "Parear" or "".
    QString trailing(const std::string& deviceId) const;
    VelumbraButton* pairButton(const std::string& deviceId) const;
    QLabel* nameLabel(const std::string& deviceId) const;
    QLabel* idLabel(const std::string& deviceId) const;
    int rowCount() const { return static_cast<int>(rows_.size()); }

  private:
    void rebuild();
    struct Row {
        QLabel* name;
        QLabel* id;
        QString trailing;
        VelumbraButton* pair = nullptr;
    };
    AppModel& model_;
    QVBoxLayout* layout_;
    std::map<std::string, Row> rows_;
};

}  // namespace quorveline::app
