/*
 * Styles a caption once, at construction: text set later through setText() is not upper-cased.
 */
#include "QuorvelineApp/design/section_label.h"

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text.toUpper(), parent) {
    QFont font = Velumbra::Typography::sectionLabel.qfont();
    // Absolute spacing is in pixels, not a percentage.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.05);
    setFont(font);
    setTextColor(*this, Velumbra::Text::tertiary);
}

}  // namespace quorveline::app
