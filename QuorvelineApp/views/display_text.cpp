/*
 * Turns a text into one visible line by walking its characters and writing breaks, control
 * characters and layout controls as escapes.
 */
#include "QuorvelineApp/views/display_text.h"

#include <QCoreApplication>

#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline::app {

QString textoDeUmaLinha(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Whole code points, not UTF-16 units, so a character stored as a surrogate pair is tested and
    // copied in one piece.
    for (const char32_t c : text.toUcs4()) {
        if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c == '\r') {
            out += QStringLiteral("\\r");
        } else if (c == '\t') {
            out += QStringLiteral("\\t");
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || unicode::isLayoutControl(c)) {
            out += QStringLiteral("\\u{") +
                   QString::number(uint(c), 16)
                       .toUpper()
                       .rightJustified(c > 0xFF ? 4 : 2, QLatin1Char('0')) +
                   QLatin1Char('}');
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

QString textoDeUmaLinha(const std::string& text) {
    return textoDeUmaLinha(QString::fromStdString(text));
}

}  // namespace quorveline::app
