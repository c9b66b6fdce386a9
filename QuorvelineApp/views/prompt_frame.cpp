/*
 * Lays out the common shell of the prompts: an empty page and a content page in one column, of
 * which showEmpty keeps exactly one visible. A prompt fills the header through setHeader, appends
 * its rows to the content column and hands over the actions for its buttons and Escape. The empty
 * state also governs the keyboard, since Escape acts only while the content shows.
 */
#include "QuorvelineApp/views/prompt_frame.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"

namespace quorveline::app {

PromptFrame::PromptFrame(int width, const QString& emptyText, QWidget* parent) : QWidget(parent) {
    velumbraWindow(*this);
    setFixedWidth(width);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Both pages sit in an ordinary column rather than a stack, so a hidden page takes no room and
    // the height can follow the visible one.
    emptyPage_ = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(emptyPage_);
    emptyLayout->setContentsMargins(30, 30, 30, 30);
    emptyLabel_ = makeLabel(emptyText, Velumbra::Typography::body, Velumbra::Text::tertiary);
    emptyLayout->addWidget(emptyLabel_);
    root->addWidget(emptyPage_);

    contentPage_ = new QWidget(this);
    content_ = new QVBoxLayout(contentPage_);
    const int pad = qRound(Velumbra::Space::s8);
    content_->setContentsMargins(pad, pad, pad, pad);
    content_->setSpacing(qRound(Velumbra::Space::s6));
    auto* header = new QHBoxLayout;
    header->setSpacing(qRound(Velumbra::Space::s4));
    tile_ = new Tile(QString(), 42, Velumbra::Accent::s300);
    header->addWidget(tile_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = makeLabel(QString(), Velumbra::Typography::cardTitle, Velumbra::Text::primary);
    subtitle_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::tertiary);
    title_->setWordWrap(true);
    subtitle_->setWordWrap(true);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    content_->addLayout(header);
    root->addWidget(contentPage_);
    // Starts on the empty text, since the header is still blank. Both pages must exist by now, as
    // showEmpty touches the two of them.
    showEmpty(true);
}

void PromptFrame::setHeader(const QString& symbol, const QString& title, const QString& subtitle) {
    tile_->setSymbol(symbol, Velumbra::Accent::s300);
    title_->setText(title);
    subtitle_->setText(subtitle);
}

void PromptFrame::showEmpty(bool empty) {
    empty_ = empty;
    emptyPage_->setVisible(empty);
    contentPage_->setVisible(!empty);
}

// The row goes to the end of the content column, so the order of calls is the order on screen. The
// column's layout owns it.
QHBoxLayout* PromptFrame::addButtonRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(qRound(Velumbra::Space::s3));
    content_->addLayout(row);
    return row;
}

// The emphasis travels as an int because the header only forward-declares VelumbraButton and
// cannot name its nested enum; callers cast to int and it is cast back here. An empty action is
// allowed and makes the click do nothing.
VelumbraButton* PromptFrame::makeButton(const QString& title, int emphasis, double height,
                                        std::function<void()> action) {
    auto* button =
        new VelumbraButton(title, static_cast<VelumbraButton::Emphasis>(emphasis), height);
    button->setKeyboardClicks(false);
    QObject::connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

void PromptFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !empty_ && escape_) {
        escape_();
        // Other keys, and Escape with nothing to run, are accepted below so that they do not
        // travel on to a parent widget.
        return;
    }
    // Return, Enter and Space answer nothing here.
    event->accept();
}

}  // namespace quorveline::app
