/*
 * Shows three panels that mirror the AppModel: trusted peers, this computer's identity and the
 * devices discovered on the network. Each constructor makes one layout, connects the model signals
 * its content depends on to rebuild(), and calls rebuild() once for the first display. A rebuild
 * drops every row and creates new ones instead of updating in place. Along the way it fills a map,
 * keyed by device id or by label, that the lookup methods read. That map is cleared with the
 * layout, so a pointer obtained from a lookup belongs to one build and should not be kept across a
 * model change.
 */
#include "QuorvelineApp/views/settings/devices_sections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline::app {

namespace {

// A text from a device or the store on one line, shortened at its end to fit.
ElidedLabel* peerText(const std::string& text, const QFont& font, const QColor& colour) {
    auto* label = new ElidedLabel(textoDeUmaLinha(text), Qt::ElideRight);
    label->setFont(font);
    setTextColor(*label, colour);
    return label;
}

QFont smallMono() {
    return velumbraFontAt(10.5, QFont::Normal, true);
}

QWidget* listRow(QLayout* content) {
    auto* row = new QWidget;
    row->setMinimumHeight(qRound(Velumbra::Touch::listRow));
    // The layout arrives without a parent widget. Installing it here makes the row the parent of
    // the widgets already placed in it.
    row->setLayout(content);
    content->setContentsMargins(0, 0, 0, 0);
    return row;
}

// Returns a layout with no owner, so the caller must add it to another layout, as both row
// builders do.
QVBoxLayout* nameAndLine(QLabel* name, QLabel* line) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(name);
    stack->addWidget(line);
    return stack;
}

}  // namespace

// ---- paired devices -----------------------------------------------------------

PairedDevicesSection::PairedDevicesSection(AppModel& model) : model_(model) {
    layout_ = settingsStack(*this, 0);
    connect(&model_, &AppModel::peersChanged, this, [this] { rebuild(); });
    rebuild();
}

void PairedDevicesSection::rebuild() {
    clearLayout(*layout_);
    rows_.clear();
    separators_ = 0;
    const auto& peers = model_.peers();
    empty_ = peers.empty();
    // Returns with no rows and no separators, so rowCount() and separatorCount() are both 0 while
    // the sentence shows.
    if (empty_) {
        layout_->addWidget(wrappedText(traduzir("Nenhum. Use \"Parear aparelho\" no menu."),
                                       Velumbra::Typography::body, Velumbra::Text::tertiary));
        return;
    }
    for (const auto& entry : peers) {
        const TrustedPeer& peer = entry.peer;
        auto* h = new QHBoxLayout;
        h->setSpacing(qRound(Velumbra::Space::s3));
        auto* dot = new Dot(entry.isConnected ? QColor(Velumbra::Semantic::positive)
                                              : QColor(Velumbra::Neutral::s600),
                            false);
        h->addWidget(dot, 0, Qt::AlignVCenter);
        // An undecodable stored fingerprint is shown as stored, not grouped.
        const auto bytes = peer.fingerprintBytes();
        const std::string fingerprint =
            bytes ? DeviceIdentifier::shortFingerprint(*bytes) : peer.fingerprint;
        QLabel* print = peerText(fingerprint, smallMono(), Velumbra::Text::faint);
        h->addLayout(nameAndLine(peerText(peer.displayName, Velumbra::Typography::body.qfont(),
                                          Velumbra::Text::primary),
                                 print),
                     1);
        // The id is copied into the handler because `peer` refers to an entry in the model's list,
        // and the click comes long after this loop has ended.
        auto* forget = settingsButton(traduzir("Esquecer"), VelumbraButton::Emphasis::destructive,
                                      28, 92, [this, id = peer.deviceId] { model_.forget(id); });
        forget->setToolTip(traduzir(
            "Remove a confiança neste aparelho. Para voltar a usá-lo será preciso parear de novo."));
        h->addWidget(forget, 0, Qt::AlignVCenter);
        // The current row enters rows_ only further down, so the map is empty just for the first
        // peer and dividers fall between rows. Three peers with different ids give two dividers
        // and separators_ == 2.
        if (!rows_.empty()) {
            layout_->addWidget(settingsDivider());
            ++separators_;
        }
        layout_->addWidget(listRow(h));
        rows_[peer.deviceId] = {dot, print, forget};
    }
}

Dot* PairedDevicesSection::dot(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? nullptr : found->second.dot;
}

QLabel* PairedDevicesSection::fingerprint(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? nullptr : found->second.fingerprint;
}

VelumbraButton* PairedDevicesSection::forgetButton(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? nullptr : found->second.forget;
}

bool PairedDevicesSection::showingEmpty() const {
    return empty_;
}

// ---- identity -------------------------------------------------------------------

IdentitySection::IdentitySection(AppModel& model) : model_(model) {
    layout_ = settingsStack(*this, Velumbra::Space::s3);
    connect(&model_, &AppModel::identityChanged, this, [this] { rebuild(); });
    connect(&model_, &AppModel::credentialSourceChanged, this, [this] { rebuild(); });
    rebuild();
}

// The identity rows and the credential notice are decided separately: without an identity the rows
// are missing, but the notice can still appear.
void IdentitySection::rebuild() {
    clearLayout(*layout_);
    values_.clear();
    if (const auto& identity = model_.identity()) {
        // The translated label is both the visible text and the key in values_, so value() has to
        // be asked with the same translated string.
        const std::pair<QString, std::string> rows[] = {
            {traduzir("Código"), identity->deviceId()},
            {traduzir("Impressão digital"),
             DeviceIdentifier::shortFingerprint(identity->fingerprint())}};
        for (const auto& [label, value] : rows) {
            QWidget* row = labeledRow(label, QString::fromStdString(value));
            // Found by object name, so labeledRow() must keep naming its value label "valor":
            // value() reads the text through this pointer.
            values_[label] = row->findChild<QLabel*>(QStringLiteral("valor"));
            layout_->addWidget(row);
        }
    }
    // Set before the early return, so showingNotice() is also right when the box is not built.
    notice_ = model_.credentialSource() == SecIdentityFactory::Source::inMemory;
    if (!notice_)
        return;
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_StyledBackground);
    // The name ties the style rule below to this box alone; a rule without the selector would also
    // reach the icon and text labels inside it.
    box->setObjectName(QStringLiteral("avisoDeCredencial"));
    box->setStyleSheet(QStringLiteral("#avisoDeCredencial { background: %1; border-radius: %2px; }")
                           .arg(Velumbra::Semantic::warningSurface.qcolor().name())
                           .arg(qRound(Velumbra::Radius::md)));
    auto* h = new QHBoxLayout(box);
    const int pad = qRound(Velumbra::Space::s3);
    h->setContentsMargins(pad, pad, pad, pad);
    h->setSpacing(pad);
    auto* icon = new QLabel;
    icon->setPixmap(symbolPixmap(QStringLiteral("info.circle"), 12, Velumbra::Semantic::warning));
    // Top alignment keeps the icon beside the first line when the text wraps over several.
    h->addWidget(icon, 0, Qt::AlignTop);
    h->addWidget(
        wrappedText(
            traduzir(
                "A credencial TLS está em memória e a chave num arquivo só seu, porque esta build não usa um chaveiro do sistema. Funciona, mas um chaveiro guardaria a chave melhor."),
            Velumbra::Typography::meta, Velumbra::Text::tertiary),
        1);
    layout_->addWidget(box);
}

QString IdentitySection::value(const QString& label) const {
    auto found = values_.find(label);
    return found == values_.end() ? QString() : found->second->text();
}

bool IdentitySection::showingNotice() const {
    return notice_;
}

// ---- on the network ----------------------------------------------------------------

NetworkSection::NetworkSection(AppModel& model) : model_(model) {
    layout_ = settingsStack(*this, 0);
    // A row's trailing part depends on the trust store and on podeParear() as well as on the
    // discovery record, so a new discovery is not the only reason to rebuild.
    connect(&model_, &AppModel::discoveredChanged, this, [this] { rebuild(); });
    connect(&model_, &AppModel::peersChanged, this, [this] { rebuild(); });
    connect(&model_, &AppModel::identityChanged, this, [this] { rebuild(); });
    rebuild();
}

void NetworkSection::rebuild() {
    clearLayout(*layout_);
    rows_.clear();
    const auto& discovered = model_.discovered();
    if (discovered.empty()) {
        layout_->addWidget(wrappedText(traduzir("Nenhum aparelho encontrado."),
                                       Velumbra::Typography::body, Velumbra::Text::tertiary));
        return;
    }
    for (const DiscoveredDevice& device : discovered) {
        const DiscoveryRecord& record = device.record;
        auto* h = new QHBoxLayout;
        Row row;
        row.name = peerText(record.displayName, Velumbra::Typography::body.qfont(),
                            Velumbra::Text::primary);
        row.id = peerText(record.deviceId, smallMono(), Velumbra::Text::faint);
        h->addLayout(nameAndLine(row.name, row.id), 1);
        const auto& store = model_.trustStore();
        // The order of these tests decides what the row shows. The version comes first, so a
        // trusted device announcing version 3 shows "versão v3" and not "pareado", and gets no
        // pair button. With version 1, trust is looked up by fingerprint and not by device id; a
        // missing store counts as not trusted. If podeParear() also refuses, the trailing text
        // stays empty and `pair` stays null.
        if (record.protocolVersion != 1) {
            row.trailing = traduzir("versão v%1").arg(record.protocolVersion);
            h->addWidget(
                makeLabel(row.trailing, Velumbra::Typography::meta, Velumbra::Semantic::warning));
        } else if (store && store->trustedPeer(record.fingerprint)) {
            row.trailing = traduzir("pareado");
            h->addWidget(
                makeLabel(row.trailing, Velumbra::Typography::meta, Velumbra::Semantic::positive));
        } else if (model_.podeParear(device)) {
            row.trailing = traduzir("Parear");
            // The whole device is captured by value, since the entry in the discovered list may be
            // replaced before the button is clicked.
            row.pair = settingsButton(row.trailing, VelumbraButton::Emphasis::primary, 28, 92,
                                      [this, device] { model_.pedirPareamento(device); });
            row.pair->setToolTip(traduzir(
                "Pede pareamento. Os dois computadores mostram um código de seis dígitos para conferir."));
            h->addWidget(row.pair);
        }
        if (!rows_.empty())
            layout_->addWidget(settingsDivider());
        layout_->addWidget(listRow(h));
        // Keyed by the announced device id. Two records with the same id would make two visible
        // rows but one entry, holding the later row, and rowCount() would count them once.
        rows_[record.deviceId] = row;
    }
}

// An empty result means either no row for this id or a row with nothing at its trailing edge;
// nameLabel() tells the two apart, being null only without a row.
QString NetworkSection::trailing(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? QString() : found->second.trailing;
}

// Null without a row, and also for a row that shows a version, "pareado" or nothing.
VelumbraButton* NetworkSection::pairButton(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? nullptr : found->second.pair;
}

QLabel* NetworkSection::nameLabel(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? nullptr : found->second.name;
}

QLabel* NetworkSection::idLabel(const std::string& deviceId) const {
    auto found = rows_.find(deviceId);
    return found == rows_.end() ? nullptr : found->second.id;
}

}  // namespace quorveline::app
