#include "QuorvelineApp/mirror/video_na_tela.h"

#include <cmath>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/mirror/quadro_em_bgra.h"

namespace quorveline::app {

namespace {

// The largest picture kept for a widget that has no size yet: a phone's
// screen fits, a hostile stream's 16k frame does not make us hold 1 GB.
constexpr int kLadoMaximoSemTamanho = 4096;

// The frame's size fitted inside `caixa`, keeping its aspect ratio; the frame's
// own size (bounded) while the box is empty.
QSize encaixar(QSize quadro, QSize caixa) {
    if (caixa.width() <= 0 || caixa.height() <= 0)
        return quadro.boundedTo(QSize(kLadoMaximoSemTamanho, kLadoMaximoSemTamanho));
    QSize s = quadro.scaled(caixa, Qt::KeepAspectRatio);
    return s.expandedTo(QSize(1, 1));
}

}  // namespace

// The renderer the viewer draws into. Two pictures take turns: the streaming
// thread fills the one the window is not showing, then swaps them, so a frame
// costs one scaling pass and no allocation once the size is stable.
class VideoNaTela::Quadros final : public mirror::VideoRenderer {
  public:
    explicit Quadros(VideoNaTela* view) : view_(view) {}

    void renderFrame(const mirror::VideoFrame& frame) override {
        if (!quadroUtilizavel(frame))
            return;
        QImage destino;
        std::unique_ptr<QuadroEmBgra> desenho;
        QSize caixa;
        {
            std::lock_guard lock(mutex_);
            if (!view_)
                return;
            caixa = caixa_;
            destino = std::move(livre_);
            desenho = std::move(desenho_);
        }
        const QSize alvo = encaixar(QSize(frame.width, frame.height), caixa);
        if (destino.size() != alvo)
            destino = QImage(alvo, QImage::Format_RGB32);
        if (!desenho)  // a second track's thread while the first draws
            desenho = std::make_unique<QuadroEmBgra>();
        // Scaled from the decoder's planes straight into the window's format.
        const bool pronto = !destino.isNull() &&
                            desenho->desenhar(frame, destino.bits(), int(destino.bytesPerLine()),
                                              alvo.width(), alvo.height());
        std::lock_guard lock(mutex_);
        desenho_ = std::move(desenho);
        if (!pronto)
            return;
        livre_ = std::move(ultimo_);
        ultimo_ = std::move(destino);
        recebido_ = QSize(frame.width, frame.height);
        ++recebidos_;
        if (view_ && !pendente_) {
            pendente_ = true;
            QMetaObject::invokeMethod(
                view_, [this] { repintar(); }, Qt::QueuedConnection);
        }
    }
    void soltar() {
        std::lock_guard lock(mutex_);
        view_ = nullptr;
    }
    void setCaixa(QSize caixa) {
        std::lock_guard lock(mutex_);
        caixa_ = caixa;
    }
    QImage ultimo() const {
        std::lock_guard lock(mutex_);
        return ultimo_;
    }
    QSize recebido() const {
        std::lock_guard lock(mutex_);
        return recebido_;
    }
    long recebidos() const {
        std::lock_guard lock(mutex_);
        return recebidos_;
    }

  private:
    // On the view's thread, while the view lives (Qt drops the call otherwise).
    void repintar() {
        VideoNaTela* view;
        {
            std::lock_guard lock(mutex_);
            pendente_ = false;
            view = view_;
        }
        if (view)
            view->update();
    }

    mutable std::mutex mutex_;
    VideoNaTela* view_;
    QSize caixa_;
    QImage ultimo_;
    QImage livre_;
    std::unique_ptr<QuadroEmBgra> desenho_ = std::make_unique<QuadroEmBgra>();
    QSize recebido_;
    long recebidos_ = 0;
    bool pendente_ = false;
};

VideoNaTela::VideoNaTela(QWidget* parent)
    : QWidget(parent), quadros_(std::make_shared<Quadros>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    publicarTamanho();
}

VideoNaTela::~VideoNaTela() {
    quadros_->soltar();
}

std::shared_ptr<mirror::VideoRenderer> VideoNaTela::renderer() const {
    return quadros_;
}

long VideoNaTela::framesRecebidos() const {
    return quadros_->recebidos();
}

QImage VideoNaTela::ultimoQuadro() const {
    return quadros_->ultimo();
}

QSize VideoNaTela::tamanhoRecebido() const {
    return quadros_->recebido();
}

void VideoNaTela::publicarTamanho() {
    const qreal escala = devicePixelRatioF();
    quadros_->setCaixa(QSize(int(width() * escala), int(height() * escala)));
}

void VideoNaTela::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    publicarTamanho();
}

void VideoNaTela::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor scrim = Velumbra::Surface::scrim.qcolor();
    QImage image = quadros_->ultimo();
    if (image.isNull()) {
        painter.fillRect(rect(), scrim);
        return;
    }
    const qreal escala = devicePixelRatioF();
    QSizeF size = QSizeF(image.size()) / escala;
    const bool noTamanho =
        size.width() <= width() + 0.5 && size.height() <= height() + 0.5 &&
        (std::abs(size.width() - width()) < 1.0 || std::abs(size.height() - height()) < 1.0);
    if (!noTamanho)  // resized since the frame was scaled: fit it until the next one
        size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF alvo((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                      size.height());
    // Only the bars around the picture take the scrim; the picture covers the rest.
    const QRectF todo(rect());
    painter.fillRect(QRectF(0, 0, todo.width(), alvo.top()), scrim);
    painter.fillRect(QRectF(0, alvo.bottom(), todo.width(), todo.height() - alvo.bottom()), scrim);
    painter.fillRect(QRectF(0, alvo.top(), alvo.left(), alvo.height()), scrim);
    painter.fillRect(QRectF(alvo.right(), alvo.top(), todo.width() - alvo.right(), alvo.height()),
                     scrim);
    if (noTamanho) {
        image.setDevicePixelRatio(escala);
        painter.drawImage(alvo.topLeft(), image);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(alvo, image);
    }
}

}  // namespace quorveline::app
