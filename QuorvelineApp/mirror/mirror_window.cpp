/*
 * Builds the mirror window as a stage above a footer and keeps both in step with the driver.
 * Nothing is edited piecemeal from outside: the connected driver signals, and the model's peer
 * changes, all lead to refresh, which reads the driver's state afresh, adds or removes the stage's
 * layers and then has refreshFooter rebuild the controls. A click goes the other way, into a
 * driver operation, and its effect is seen only when the driver signals back. The driver is held
 * by reference, so it has to outlive the window.
 */
#include "QuorvelineApp/mirror/mirror_window.h"

#include <algorithm>

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/mirror/alvo_do_espelho.h"
#include "QuorvelineApp/mirror/mirror_driver.h"
#include "QuorvelineApp/mirror/mirror_input_view.h"
#include "QuorvelineApp/mirror/mirror_video_view.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

using Phase = MirrorState::Phase::Kind;
using ControlPhase = ControlState::Phase::Kind;

// Handed to the input layer as the video size until the stats carry a width and a height that are
// both above zero.
constexpr double kDefaultVideoWidth = 9;
constexpr double kDefaultVideoHeight = 20;
constexpr int kWaitingWidth = 400;

// Turns the UTF-8 text of the driver and model into Qt's string type.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The picture and its input layer fill the stage; the waiting panel sits in
// its middle. Painted on the scrim.
class Stage : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Velumbra::Surface::scrim.qcolor());
    }
    // A layout is not used here, so each change of size has to place the children again by hand.
    void resizeEvent(QResizeEvent*) override { arrange(); }
    void childEvent(QChildEvent* event) override {
        QWidget::childEvent(event);
        // Polishing comes once a child is fully built and about to show. When a child is merely
        // added it may still be under construction, with neither its size hint nor its fillsStage
        // property ready.
        if (event->type() == QEvent::ChildPolished)
            arrange();
    }

  private:
    // Places each child by its fillsStage property, which refresh sets on the picture and the
    // input layer. A child without the property reads as false and is centred like a panel.
    void arrange() {
        for (QObject* child : children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // The children of a QObject need not be widgets.
            if (!w)
                continue;
            if (w->property("fillsStage").toBool()) {
                w->setGeometry(rect());
            } else {
                // Wrapped lines get the panel's full width, not their narrowest.
                const int panelWidth = std::min(width(), kWaitingWidth);
                // On a 420 × 500 stage the panel is min(420, 400) = 400 wide; if its text needs
                // 180 at that width, it lands at x = 10, y = 160. Capping by the stage's height
                // keeps the offset from going negative.
                const int panelHeight =
                    std::min(height(), w->hasHeightForWidth() ? w->heightForWidth(panelWidth)
                                                              : w->sizeHint().height());
                w->setGeometry(
                    QRect(QPoint((width() - panelWidth) / 2, (height() - panelHeight) / 2),
                          QSize(panelWidth, panelHeight)));
            }
        }
    }
};

// A small indeterminate spinner: an arc going round.
class Spinner : public QWidget {
  public:
    // The timer is a child of the spinner, so it stops when the waiting panel is deleted.
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(20, 20);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees make a turn, and at 80 ms a step that takes about a
            // second. The remainder keeps the angle in 0 to 330.
            angle_ = (angle_ + 30) % 360;
            update();
        });
        timer->start(80);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Velumbra::Accent::s300.qcolor(), 2.2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the negated start
        // makes the arc run clockwise; 270 * 16 draws three quarters of the circle. The 2-pixel
        // inset leaves room for half of the 2.2-wide pen.
        painter.drawArc(QRectF(2, 2, 16, 16), -angle_ * 16, 270 * 16);
    }

  private:
    int angle_ = 0;
};

// The width is a minimum: a longer translation widens the button instead of being cut. It has no
// parent until the caller adds it to a layout.
VelumbraButton* button(const QString& title, VelumbraButton::Emphasis emphasis, int width) {
    auto* b = new VelumbraButton(title, emphasis, 30);
    b->setFixedSize(std::max(width, b->sizeHint().width()), 30);
    return b;
}

}  // namespace

// Gives null when there is no model or the model's extensions offer no mirror driver, so the
// caller must be ready for no window. The window is made without a parent, which leaves its
// ownership to the caller.
QWidget* MirrorWindow::scene(const SceneContext& context) {
    if (!context.appModel || !context.appModel->extensions().espelho())
        return nullptr;
    return new MirrorWindow(context.appModel, *context.appModel->extensions().espelho());
}

// Lays out the fixed frame once; the parts that depend on state are left to refresh. The stage,
// dot, title, status and footer layout must all exist before that first call, since refresh uses
// them without checking.
MirrorWindow::MirrorWindow(AppModel* model, MirrorDriver& driver, QWidget* parent)
    : QWidget(parent), model_(model), driver_(driver) {
    velumbraWindow(*this);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    stage_ = new Stage(this);
    stage_->setObjectName(QStringLiteral("stage"));
    stage_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch gives the stage all the spare height, leaving the rule and footer at the height
    // they need.
    root->addWidget(stage_, 1);

    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    // A plain QWidget does not paint its palette's background by itself unless this is set.
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, Velumbra::Neutral::s900.qcolor());
    rule->setPalette(rulePalette);
    root->addWidget(rule);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setAutoFillBackground(true);
    QPalette footerPalette = footer->palette();
    footerPalette.setColor(QPalette::Window, Velumbra::Surface::surface.qcolor());
    footer->setPalette(footerPalette);
    footerLayout_ = new QHBoxLayout(footer);
    footerLayout_->setContentsMargins(qRound(Velumbra::Space::s6), qRound(Velumbra::Space::s4),
                                      qRound(Velumbra::Space::s6), qRound(Velumbra::Space::s4));
    footerLayout_->setSpacing(qRound(Velumbra::Space::s4));
    // Made in the not-live look to match dotLive_, which starts false; refresh swaps the dot only
    // when the two disagree.
    dot_ = new Dot(Velumbra::Neutral::s600.qcolor(), false);
    footerLayout_->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new ElidedLabel(QString(), Qt::ElideRight);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(Velumbra::Typography::cardTitle);
    setTextColor(*title_, Velumbra::Text::primary.qcolor());
    status_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::tertiary.qcolor());
    status_->setObjectName(QStringLiteral("statusLine"));
    // A refusal explains itself in a sentence or two: the footer grows for it.
    status_->setWordWrap(true);
    titles->addWidget(title_);
    titles->addWidget(status_);
    // The stretch makes the titles take the free width and pushes the controls added later to the
    // far edge.
    footerLayout_->addLayout(titles, 1);
    root->addWidget(footer);

    connect(&driver_, &MirrorDriver::mirrorChanged, this, &MirrorWindow::refresh);
    connect(&driver_, &MirrorDriver::controlChanged, this, &MirrorWindow::refresh);
    connect(&driver_, &MirrorDriver::escolhaDaJanelaChanged, this, &MirrorWindow::refresh);
    connect(&driver_, &MirrorDriver::mirrorViewerChanged, this, &MirrorWindow::refresh);
    // The model may be null, and then only the driver's signals cause a refresh.
    if (model_)
        connect(model_, &AppModel::peersChanged, this, &MirrorWindow::refresh);
    // Shows the state the driver is already in, since signals sent before the connections were
    // made are not replayed.
    refresh();
}

// Makes a fresh panel for a mirror that is not live; refresh gives it its parent and throws it
// away on the next call, so its text never needs updating in place.
QWidget* MirrorWindow::makeWaiting() {
    const MirrorState& mirror = driver_.mirror();
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("waiting"));
    auto* layout = new QVBoxLayout(panel);
    const int pad = qRound(Velumbra::Space::s8);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(qRound(Velumbra::Space::s4));
    // A running mirror that is not yet live gets the spinner; one that is not running gets a still
    // icon.
    if (mirror.phase.running())
        layout->addWidget(new Spinner, 0, Qt::AlignHCenter);
    else
        layout->addWidget(new Tile(QStringLiteral("rectangle.on.rectangle.slash"), 54,
                                   Velumbra::Text::faint.qcolor()),
                          0, Qt::AlignHCenter);
    auto* summary = makeLabel(q(mirror.summary()), Velumbra::Typography::body,
                              Velumbra::Text::secondary.qcolor());
    summary->setObjectName(QStringLiteral("summary"));
    summary->setAlignment(Qt::AlignHCenter);
    summary->setWordWrap(true);
    layout->addWidget(summary);
    // Only in this phase is the user expected to act on the phone, and the wording depends on
    // whether the camera or the screen was asked for.
    if (mirror.phase.kind == Phase::requesting) {
        auto* hint = makeLabel(
            mirror.source == MirrorSource::camera
                ? traduzir("Autorize no aparelho — ele vai pedir para usar a câmera.")
                : traduzir("Autorize no aparelho — o Android pede a captura no próprio sistema."),
            Velumbra::Typography::meta, Velumbra::Text::faint.qcolor());
        hint->setObjectName(QStringLiteral("hint"));
        hint->setAlignment(Qt::AlignHCenter);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    return panel;
}

// Can be called at any time and repeatedly: it compares the wanted layers with those present, so
// calling it twice in the same state leaves the picture and the input layer alone. The waiting
// panel and the footer's controls are rebuilt on each call.
void MirrorWindow::refresh() {
    const MirrorState& mirror = driver_.mirror();
    const ControlState& control = driver_.control();
    const bool live = mirror.phase.kind == Phase::live;

    // Stage: the video exactly while live; the input layer while control is active.
    delete waiting_;
    // Stays null while live; otherwise a new panel is made further down, once the other layers are
    // settled.
    waiting_ = nullptr;
    if (live) {
        // An existing picture is kept, so changes of stats or control during a live mirror do not
        // restart it.
        if (!video_) {
            video_ = new MirrorVideoView(driver_, stage_);
            // Set before show, because showing polishes the child and the stage then reads the
            // property to place it.
            video_->setProperty("fillsStage", true);
            video_->show();
        }
    } else if (video_) {
        delete video_;
        video_ = nullptr;
    }
    // Needing live as well takes the input layer away as soon as the mirror ends, even if the
    // control state still says active.
    const bool active = live && control.phase.kind == ControlPhase::active;
    // Stats of 1080 × 2400 are passed on as they are; with no stats, or with either side at 0, the
    // default size is used.
    const QSizeF videoSize = mirror.stats && mirror.stats->width > 0 && mirror.stats->height > 0
                                 ? QSizeF(double(mirror.stats->width), double(mirror.stats->height))
                                 : QSizeF(kDefaultVideoWidth, kDefaultVideoHeight);
    if (active) {
        if (!input_) {
            input_ = new MirrorInputView(driver_, videoSize, stage_);
            input_->setProperty("fillsStage", true);
            input_->setObjectName(QStringLiteral("inputCatcher"));
            input_->show();
            // Puts the layer above the picture, its sibling on the stage, so that it gets the
            // mouse; the focus set next sends it the keys without a click first.
            input_->raise();
            input_->setFocus(Qt::OtherFocusReason);
        } else {
            // Only the size is updated, which keeps the layer's focus through a rotation or a
            // change of resolution.
            input_->setVideoSize(videoSize);
        }
    } else if (input_) {
        // Hidden now and deleted from the event loop, because a refresh could be running inside
        // one of this layer's own event handlers. Clearing the pointer makes inputView report null
        // at once.
        input_->hide();
        input_->deleteLater();
        input_ = nullptr;
    }
    if (!live) {
        waiting_ = makeWaiting();
        waiting_->setParent(stage_);
        waiting_->show();
    }
    // Resizing to the same size would send no resize event, so the height goes up by one and back,
    // ending where it began.
    stage_->resize(stage_->size() + QSize(0, 1));  // lays the new children out
    stage_->resize(stage_->size() - QSize(0, 1));

    // Footer.
    if (live != dotLive_) {
        // Made only when live flips; other refreshes keep the dot already on screen.
        auto* dot = new Dot(
            live ? Velumbra::Semantic::negative.qcolor() : Velumbra::Neutral::s600.qcolor(), live);
        footerLayout_->replaceWidget(dot_, dot);
        delete dot_;
        dot_ = dot;
        dotLive_ = live;
    }
    // The title depends on the peers as well as the driver's state, which is why a change of peers
    // also refreshes the window.
    title_->setFullText(textoDeUmaLinha(
        AlvoDoEspelho::tituloDaJanela(driver_.peers(), mirror, driver_.escolhaDaJanela())));
    // Any control phase but idle takes the line over, so the outcome of a control request is read
    // here in place of the mirror's own summary.
    status_->setText(
        q(control.phase.kind == ControlPhase::idle ? mirror.summary() : control.summary()));
    setTextColor(*status_, control.phase.kind == ControlPhase::active
                               ? Velumbra::Accent::s300.qcolor()
                               : Velumbra::Text::tertiary.qcolor());
    refreshFooter();
}

// Rebuilds the controls at the right of the footer from the two phases. While live there is a
// control part and a stop button; while running but not live, the stop button alone; otherwise the
// means to request a mirror.
void MirrorWindow::refreshFooter() {
    const MirrorState& mirror = driver_.mirror();
    const ControlState& control = driver_.control();
    if (right_) {
        // Its button may be the one whose click brought us here.
        footerLayout_->removeWidget(right_);
        // Deletion waits for the event loop, so without hiding, the old controls would stay
        // visible beside the new ones.
        right_->hide();
        right_->deleteLater();
    }
    right_ = new QWidget;
    auto* layout = new QHBoxLayout(right_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(Velumbra::Space::s4));
    if (mirror.phase.kind == Phase::live) {
        switch (control.phase.kind) {
            case ControlPhase::requesting: {
                auto* waiting = makeLabel(traduzir("aguardando..."), Velumbra::Typography::meta,
                                          Velumbra::Text::faint.qcolor());
                waiting->setObjectName(QStringLiteral("controlWaiting"));
                layout->addWidget(waiting);
                break;
            }
            case ControlPhase::active: {
                auto* b = button(traduzir("Só ver"), VelumbraButton::Emphasis::secondary, 92);
                b->setObjectName(QStringLiteral("controlButton"));
                connect(b, &QAbstractButton::clicked, &driver_, &MirrorDriver::stopControl);
                layout->addWidget(b);
                break;
            }
            // Every phase other than requesting and active ends here, so control can be asked for
            // again after an attempt that failed.
            default: {
                auto* b = button(traduzir("Controlar"), VelumbraButton::Emphasis::primary, 110);
                b->setObjectName(QStringLiteral("controlButton"));
                connect(b, &QAbstractButton::clicked, &driver_, &MirrorDriver::startControl);
                layout->addWidget(b);
                break;
            }
        }
    }
    // Tested apart from live, so that a request still waiting for the phone can be stopped too.
    if (mirror.phase.running()) {
        auto* stop = button(traduzir("Parar"), VelumbraButton::Emphasis::destructive, 96);
        stop->setObjectName(QStringLiteral("stopButton"));
        connect(stop, &QAbstractButton::clicked, &driver_, &MirrorDriver::stopMirror);
        layout->addWidget(stop);
    } else {
        layout->addWidget(requestControls());
    }
    footerLayout_->addWidget(right_, 0, Qt::AlignVCenter);
}

// Asks AlvoDoEspelho what can be requested with these peers and this choice. A direct target gives
// one button, a choice gives a picker and a button, and any other answer leaves the box empty.
QWidget* MirrorWindow::requestControls() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("parada"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(Velumbra::Space::s4));
    const AlvoDoEspelho::NaJanela janela =
        AlvoDoEspelho::naJanela(driver_.peers(), driver_.mirror(), driver_.escolhaDaJanela());

    // Makes the request button. Without a request it is dimmed, disabled and left unconnected, but
    // still labelled for the source, so the footer keeps its shape.
    auto botaoDePedir = [this](const std::optional<AlvoDoEspelho::Pedido>& pedido,
                               MirrorSource fonte) {
        auto* b =
            button(fonte == MirrorSource::camera ? traduzir("Usar a câmera") : traduzir("Espelhar"),
                   VelumbraButton::Emphasis::primary, 110);
        b->setObjectName(QStringLiteral("requestButton"));
        auto* opacity = new QGraphicsOpacityEffect(b);
        opacity->setOpacity(pedido ? 1.0 : 0.4);
        b->setGraphicsEffect(opacity);
        b->setEnabled(pedido.has_value());
        if (pedido) {
            // Copied out because the request belongs to a local of this function, gone long before
            // the click.
            const std::string deviceId = pedido->deviceId();
            const MirrorSource source = pedido->fonte;
            connect(b, &QAbstractButton::clicked, &driver_, [this, deviceId, source] {
                // A facing is sent only for the camera, starting with the front one; a screen
                // mirror passes none.
                driver_.startMirror(deviceId, MirrorQuality::automatic, source,
                                    source == MirrorSource::camera
                                        ? std::optional<MirrorFacing>(MirrorFacing::front)
                                        : std::nullopt);
            });
        }
        return b;
    };

    if (auto* direto = std::get_if<AlvoDoEspelho::Direto>(&janela)) {
        layout->addWidget(botaoDePedir(direto->pedido, direto->pedido.fonte));
    } else if (auto* escolher = std::get_if<AlvoDoEspelho::Escolher>(&janela)) {
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("picker"));
        picker->setAccessibleName(traduzir("Aparelho"));
        picker->setMaximumWidth(150);
        // The prompt entry, with an empty id, exists only while nothing is chosen; once a device
        // is marked the list holds devices alone.
        if (!escolher->marcado)
            picker->addItem(traduzir("Escolher..."), QString());
        for (const PeerRow& row : escolher->rows)
            picker->addItem(textoDeUmaLinha(row.peer.displayName), q(row.peer.deviceId));
        if (escolher->marcado)
            picker->setCurrentIndex(picker->findData(q(escolher->marcado->deviceId())));
        // The activated signal comes from the user's choice and not from setCurrentIndex, so
        // preselecting the marked device cannot set off another refresh.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            const QString id = picker->itemData(index).toString();
            // Starts from the driver's current choice and replaces the device only, so the other
            // parts of the choice survive. An empty id, the prompt entry, clears the device.
            AlvoDoEspelho::EscolhaDaJanela escolha = driver_.escolhaDaJanela();
            escolha.aparelho =
                id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString());
            // Later: the picker is rebuilt by the change it causes.
            QTimer::singleShot(0, &driver_,
                               [this, escolha] { driver_.setEscolhaDaJanela(escolha); });
        });
        layout->addWidget(picker);
        // With nothing marked, the request is empty and the button comes out disabled.
        layout->addWidget(botaoDePedir(escolher->marcado, escolher->fonte));
    }
    return box;
}

}  // namespace quorveline::app
