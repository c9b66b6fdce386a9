#include "QuorvelineApp/clipboard/qt_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quorveline {

QtPasteboard::QtPasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard != nullptr ? clipboard : QGuiApplication::clipboard()) {
    // dataChanged concerns the Clipboard selection only.
    connect(clipboard_, &QClipboard::dataChanged, this, [this] { ++changeCount_; });
}

std::vector<std::string> QtPasteboard::formatos() const {
    std::vector<std::string> out;
    const QMimeData* md = clipboard_->mimeData(QClipboard::Clipboard);
    if (md == nullptr)
        return out;
    for (const auto& f : md->formats()) {
        // Targets of the X selection protocol itself, not content.
        if (f == QLatin1String("TARGETS") || f == QLatin1String("MULTIPLE") ||
            f == QLatin1String("TIMESTAMP") || f == QLatin1String("SAVE_TARGETS") ||
            f == QLatin1String("DELETE"))
            continue;
        out.push_back(f.toStdString());
    }
    return out;
}

std::optional<Bytes> QtPasteboard::dados(const std::string& formato) const {
    const QMimeData* md = clipboard_->mimeData(QClipboard::Clipboard);
    const QString f = QString::fromStdString(formato);
    if (md == nullptr || !md->hasFormat(f))
        return std::nullopt;
    const QByteArray d = md->data(f);
    return Bytes(d.begin(), d.end());
}

std::optional<std::string> QtPasteboard::texto() const {
    const QMimeData* md = clipboard_->mimeData(QClipboard::Clipboard);
    if (md == nullptr || !md->hasText())
        return std::nullopt;
    return md->text().toStdString();
}

bool QtPasteboard::escrever(const EscritaNoPasteboard& escrita) {
    auto* md = new QMimeData;
    md->setText(QString::fromStdString(escrita.texto));
    for (const auto& [formato, d] : escrita.extras) {
        md->setData(
            QString::fromStdString(formato),
            QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size())));
    }
    // Kept-here contents carry the password-manager hint among the extras, which
    // keeps clipboard managers from storing or sharing them; the X clipboard
    // itself never leaves this computer.
    clipboard_->setMimeData(md, QClipboard::Clipboard);
    return clipboard_->ownsClipboard();
}

}  // namespace quorveline
