#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// New contents for the clipboard: a plain text and extra formats stored with it.
struct EscritaNoPasteboard {
    std::string texto;
    std::vector<std::pair<std::string, Bytes>> extras;  // MIME format, data
    // Keep the contents on this computer: clipboard managers and any sharing of
    // the desktop's clipboard with other machines must not carry them.
    bool soNesteComputador = false;

    friend bool operator==(const EscritaNoPasteboard&, const EscritaNoPasteboard&) = default;
};

// The desktop's clipboard as the clipboard code sees it: one item announcing MIME
// formats in the owner's order of preference. Implemented over the toolkit's
// clipboard in the application, in memory in tests.
class PasteboardBackend {
  public:
    virtual ~PasteboardBackend() = default;

    // Moves on every change of the contents, ours included.
    virtual std::int64_t changeCount() const = 0;
    // The formats the current owner offers, in its order; empty when none.
    virtual std::vector<std::string> formatos() const = 0;
    // The data of one of those formats; none when it cannot be had.
    virtual std::optional<Bytes> dados(const std::string& formato) const = 0;
    // The plain text, in UTF-8, as the toolkit decodes it; none without one.
    virtual std::optional<std::string> texto() const = 0;
    // Replaces the contents; false when the clipboard refused them.
    virtual bool escrever(const EscritaNoPasteboard& escrita) = 0;
};

}  // namespace quorveline
