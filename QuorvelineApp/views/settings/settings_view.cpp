/*
 * Assembles the settings window: a frameless scroll area around one page, on which each section is
 * wrapped in a titled card. The constructor builds the sections first and then a table of titles
 * and contents fixes their order on screen. Sections get the model and, where needed, the hooks
 * passed in as seams. Three of them are read again each time the window is shown or the
 * application becomes active. The preferred height is measured from the page and then limited by
 * the screen.
 */
#include "QuorvelineApp/views/settings/settings_view.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/clipboard_section.h"
#include "QuorvelineApp/views/settings/devices_sections.h"
#include "QuorvelineApp/views/settings/edge_drag_section.h"
#include "QuorvelineApp/views/settings/quick_share_section.h"
#include "QuorvelineApp/views/settings/settings_kit.h"
#include "QuorvelineApp/views/settings/this_computer_section.h"

namespace quorveline::app {

// Without a model there is nothing to build and the result is null, which the caller has to
// expect. Otherwise the new view has no parent yet.
QWidget* SettingsView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    return new SettingsView(*context.appModel);
}

SettingsView::SettingsView(AppModel& model, Seams seams) : model_(model) {
    velumbraWindow(*this);
    setFixedWidth(kWidth);
    setMinimumHeight(kMinimumHeight);
    // The default has to be in place before the edge drag section is created below, because that
    // section receives the opener in its constructor.
    if (!seams.abrirJanela)
        seams.abrirJanela = [this](const std::string& id) { model_.abrir(id); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    // The page follows the width of the viewport, so texts wrap to fit and no horizontal bar is
    // needed.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Its bar shows where the screen is lower than the settings.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = scroll_->viewport()->palette();
    palette.setColor(QPalette::Window, Velumbra::Surface::background);
    palette.setColor(QPalette::Base, Velumbra::Surface::background);
    scroll_->viewport()->setPalette(palette);
    scroll_->viewport()->setAutoFillBackground(true);
    thinScrollBars(*scroll_);
    root->addWidget(scroll_);

    page_ = new QWidget;
    auto* stack = new QVBoxLayout(page_);
    const int pad = qRound(Velumbra::Space::s8);
    stack->setContentsMargins(pad, pad, pad, pad);
    stack->setSpacing(qRound(Velumbra::Space::s6));

    thisComputer_ = new ThisComputerSection(model_);
    language_ = new LanguageSection(model_, seams.language);
    quickShare_ = new QuickShareSection(model_);
    screen_ = new ScreenSection(model_, seams.screen);
    clipboard_ = new ClipboardSection(model_);
    edgeDrag_ = new EdgeDragSection(model_, seams.abrirJanela);
    paired_ = new PairedDevicesSection(model_);
    identity_ = new IdentitySection(model_);
    network_ = new NetworkSection(model_);
    // The order of this table is the order of the cards and of titles(). The Portuguese text is
    // also the key given to traduzir().
    const std::pair<const char*, QWidget*> order[] = {
        {"Este computador", thisComputer_},    {"Idioma", language_},
        {"Quick Share", quickShare_},          {"Quorveline Screen", screen_},
        {"Área de transferência", clipboard_}, {"Arrastar entre telas", edgeDrag_},
        {"Aparelhos pareados", paired_},       {"Identidade", identity_},
        {"Na rede agora", network_},
    };
    // The test looks only at the first letter: "Idioma" is translated, "Quick Share" is kept. Any
    // title added with a leading Q would stay untranslated too.
    for (const auto& [title, content] : order) {
        // "Quick Share" and "Quorveline Screen" are names, never translated.
        const QString shown = QString::fromUtf8(title).startsWith(QStringLiteral("Q"))
                                  ? QString::fromUtf8(title)
                                  : traduzir(title);
        auto* section = new SettingsSection(shown, content);
        sections_.push_back(section);
        stack->addWidget(section);
    }
    // Takes up the spare height when the window is taller than the page, so the cards are not
    // stretched apart.
    stack->addStretch(1);
    scroll_->setWidget(page_);

    // A choice stored while the window stays open shows when the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            reler();
    });
}

// Rereads only these three sections. The screen section, for one, refreshes itself through its own
// observer.
void SettingsView::reler() {
    language_->reler();
    thisComputer_->refresh();
    quickShare_->refresh();
}

// Covers a window that is hidden and shown again while the application stays active, when no state
// change arrives.
void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reler();
}

std::vector<QString> SettingsView::titles() const {
    std::vector<QString> out;
    for (const SettingsSection* section : sections_)
        out.push_back(section->title());
    return out;
}

// The width of the vertical bar is taken off before measuring, since a narrower page wraps more
// and grows taller. The height is therefore enough even with the bar showing.
QSize SettingsView::sizeHint() const {
    // As tall as the page, never below the minimum, never beyond the screen: a
    // taller page scrolls.
    int height = page_->heightForWidth(kWidth - scroll_->verticalScrollBar()->sizeHint().width());
    // heightForWidth() is negative when the layout has no height that depends on width; the plain
    // size hint then serves.
    if (height < 0)
        height = page_->sizeHint().height();
    if (const QScreen* s =
            QWidget::screen() ? QWidget::screen() : QGuiApplication::primaryScreen()) {
        // Room for the window's title bar and frame.
        height = std::min(height, roomInside(freeArea(*s), frameAllowance()).height());
    }
    // The minimum is applied last and so wins over the screen limit. With room for 900, a page of
    // 1500 gives 900 and one of 300 gives 420; with room for only 380 the result is still 420.
    return {kWidth, std::max(height, kMinimumHeight)};
}

}  // namespace quorveline::app
