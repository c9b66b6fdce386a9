#pragma once

#include <QObject>

#include <cstdint>

#include "QuorvelineCore/clipboard/pasteboard_backend.h"

class QClipboard;

namespace quorveline {

// The desktop clipboard (the Clipboard selection, not the primary selection)
// through QClipboard. The change count follows the clipboard's change signal, so
// our own writes move it as well as copies in other programs. Main thread only.
class QtPasteboard final : public QObject, public PasteboardBackend {
    Q_OBJECT

  public:
    // The application's clipboard unless one is given.
    explicit QtPasteboard(QClipboard* clipboard = nullptr, QObject* parent = nullptr);

    std::int64_t changeCount() const override { return changeCount_; }
    std::vector<std::string> formatos() const override;
    std::optional<Bytes> dados(const std::string& formato) const override;
    std::optional<std::string> texto() const override;
    bool escrever(const EscritaNoPasteboard& escrita) override;

  private:
    QClipboard* clipboard_;
    std::int64_t changeCount_ = 0;
};

}  // namespace quorveline
