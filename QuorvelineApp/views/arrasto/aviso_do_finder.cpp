/*
 * Shows a short-lived notice about saved files, with a button that reveals them. The constructor
 * builds the title, places the panel within the screen's available area, fades it in and starts
 * the timer that ends it. The button and the timer both finish in fechar(), which fades the panel
 * out and then hides it. The `fechando` flag and the panel's visibility together tell whether the
 * notice still counts as shown.
 */
#include "QuorvelineApp/views/arrasto/aviso_do_finder.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/shell/gerenciador_de_arquivos.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

constexpr double raioDoAviso = Velumbra::Radius::lg;

// Used for both the window mask and the painted border, so the two follow the same corner radius.
QPainterPath contornoDoAviso(const QRectF& area) {
    QPainterPath caminho;
    caminho.addRoundedRect(area, raioDoAviso, raioDoAviso);
    return caminho;
}

}  // namespace

// A frameless window the window manager never sees: it floats over full-screen
// windows, takes no focus (so the application is not activated and the user's
// window keeps the keyboard), and a click on it goes straight to its button.
class AvisoDoFinder::Painel final : public QWidget {
  public:
    Painel(const QString& nome, std::function<void()> mostrar)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
        setObjectName(QStringLiteral("avisoDoFinder"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
        setFocusPolicy(Qt::NoFocus);
        auto* linha = new QHBoxLayout(this);
        linha->setContentsMargins(qRound(Velumbra::Space::s4), qRound(Velumbra::Space::s2),
                                  qRound(Velumbra::Space::s4), qRound(Velumbra::Space::s2));
        linha->setSpacing(qRound(Velumbra::Space::s3));
        // Ties the window's size to the layout's size hint, so it follows the title and the button
        // and cannot be resized.
        linha->setSizeConstraint(QLayout::SetFixedSize);
        titulo_ = new QLabel(nome, this);
        titulo_->setFont(Velumbra::Typography::meta);
        // A file name may contain markup characters; plain text shows them literally instead of
        // letting the label detect rich text.
        titulo_->setTextFormat(Qt::PlainText);
        titulo_->setWordWrap(false);
        QPalette cores = titulo_->palette();
        cores.setColor(QPalette::WindowText, Velumbra::Text::secondary);
        titulo_->setPalette(cores);
        linha->addWidget(titulo_, 0, Qt::AlignVCenter);
        botao_ = new VelumbraButton(traduzir("Mostrar no gerenciador de arquivos"),
                                    VelumbraButton::Emphasis::primary, 28, this);
        botao_->setFocusPolicy(Qt::NoFocus);
        botao_->setKeyboardClicks(false);
        // 150 points as designed, wider when the label needs it.
        botao_->setFixedWidth(std::max(150, botao_->sizeHint().width()));
        linha->addWidget(botao_, 0, Qt::AlignVCenter);
        QObject::connect(botao_, &QAbstractButton::clicked, this, std::move(mostrar));
        // The size must be settled here: the mask below is cut from rect(), and the notice's
        // constructor positions the panel by its size.
        adjustSize();
        // Without a compositor nothing is translucent: the rounded corners are
        // cut out of the window itself.
        setMask(QRegion(contornoDoAviso(rect()).toFillPolygon().toPolygon()));
    }

    VelumbraButton* botao() const { return botao_; }
    // True from the start of the fade-out until the panel is hidden.
    bool fechando = false;
    // The animation deletes itself when it stops; the guarded pointer then becomes null instead of
    // dangling.
    QPointer<QPropertyAnimation> entrada;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Velumbra::Surface::raised.qcolor());
        // The border sits inside the shape.
        p.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1));
        p.setBrush(Qt::NoBrush);
        // A pen 1 wide reaches 0.5 to each side of its path, so without the 0.5 inset the outer
        // half would fall outside the window.
        p.drawPath(contornoDoAviso(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    }

  private:
    QLabel* titulo_;
    VelumbraButton* botao_;
};

AvisoDoFinder::AvisoDoFinder(Arquivos arquivos, QPoint embaixoDe, QScreen* tela, Mostrar mostrar) {
    if (!mostrar)
        mostrar = mostrarNoGerenciador;
    // Read before the lambda below moves `arquivos` away.
    const QString nome = titulo(arquivos);
    painel_ = std::make_unique<Painel>(
        nome, [this, arquivos = std::move(arquivos), mostrar = std::move(mostrar)] {
            mostrar(arquivos);
            fechar();
        });
    if (!tela)
        tela = QGuiApplication::primaryScreen();
    const QRect visivel = tela ? tela->availableGeometry() : QRect(embaixoDe, QSize(1, 1));
    painel_->setGeometry(quadro(embaixoDe, painel_->size(), visivel));
    // Made transparent before show(), or the panel could flash at full opacity before the fade-in.
    painel_->setWindowOpacity(0);
    painel_->show();
    painel_->raise();
    auto* entrada = new QPropertyAnimation(painel_.get(), "windowOpacity", painel_.get());
    entrada->setDuration(entradaMs);
    entrada->setStartValue(0.0);
    entrada->setEndValue(1.0);
    entrada->start(QAbstractAnimation::DeleteWhenStopped);
    painel_->entrada = entrada;
    // The timer lives with the panel: a notice already gone is not touched.
    QTimer::singleShot(vidaMs, painel_.get(), [this] { fechar(); });
}

// Defined here, where Painel is a complete type, as the unique_ptr needs in order to delete it.
AvisoDoFinder::~AvisoDoFinder() = default;

QString AvisoDoFinder::titulo(const Arquivos& arquivos) {
    if (arquivos.size() > 1)
        return traduzir("%1 arquivos salvos").arg(arquivos.size());
    if (arquivos.empty())
        return {};
    // Counted in characters (code points), never cutting one in half.
    const std::u32string nome =
        QString::fromStdString(arquivos.front().filename().string()).toStdU32String();
    if (nome.size() < 31)
        return textoDeUmaLinha(QString::fromStdU32String(nome));
    // Keeps the first 15 and last 14 characters around an ellipsis, 30 in all, so the extension
    // usually survives. A 40-character name keeps indexes 0-14 and 26-39.
    return textoDeUmaLinha(
        QString::fromStdU32String(nome.substr(0, 15) + U'\u2026' + nome.substr(nome.size() - 14)));
}

// Centres the panel on the point, then clamps it: at x 100, a width of 300 gives -50, which is
// raised to the left margin. The right edge is applied last, so it wins when the panel is too wide
// for both. Vertically only the bottom is limited.
QRect AvisoDoFinder::quadro(QPoint embaixoDe, QSize tamanho, const QRect& visivel) {
    const int w = tamanho.width();
    const int h = tamanho.height();
    int x = embaixoDe.x() - w / 2;
    x = std::max(x, visivel.left() + margem);
    x = std::min(x, visivel.left() + visivel.width() - w - margem);
    int y = embaixoDe.y();
    y = std::min(y, visivel.top() + visivel.height() - h - margem);
    return QRect(x, y, w, h);
}

// A repeated call returns early, so the timer firing after a click does not restart the fade.
void AvisoDoFinder::fechar() {
    if (!visivel())
        return;
    painel_->fechando = true;
    if (painel_->entrada)
        painel_->entrada->stop();  // a click during the fade-in
    auto* saida = new QPropertyAnimation(painel_.get(), "windowOpacity", painel_.get());
    saida->setDuration(saidaMs);
    // Starts from the opacity reached so far: closing at 0.4 fades from 0.4 rather than jumping to
    // 1.
    saida->setStartValue(painel_->windowOpacity());
    saida->setEndValue(0.0);
    saida->start(QAbstractAnimation::DeleteWhenStopped);
    // The panel is only hidden, not destroyed. Clearing the flag after hide() keeps visivel()
    // false throughout.
    QTimer::singleShot(recolherMs, painel_.get(), [this] {
        painel_->hide();
        painel_->fechando = false;
    });
}

bool AvisoDoFinder::visivel() const {
    return painel_->isVisible() && !painel_->fechando;
}

// The notice keeps ownership; the pointer is valid only while it lives.
QWidget* AvisoDoFinder::painel() const {
    return painel_.get();
}

VelumbraButton* AvisoDoFinder::botao() const {
    return painel_->botao();
}

}  // namespace quorveline::app
