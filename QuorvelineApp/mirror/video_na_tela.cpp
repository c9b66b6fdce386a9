#include "QuorvelineApp/mirror/video_na_tela.h"

#include <cmath>
#include <mutex>

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "QuorvelineApp/design/velumbra_tokens.h"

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
        if (frame.width <= 0 || frame.height <= 0 || !frame.bgra || frame.stride < frame.width * 4)
            return;
        QImage destino;
        QSize caixa;
        {
            std::lock_guard lock(mutex_);
            if (!view_)
                return;
            caixa = caixa_;
            destino = std::move(livre_);
        }
        const QSize alvo = encaixar(QSize(frame.width, frame.height), caixa);
        if (destino.size() != alvo)
            destino = QImage(alvo, QImage::Format_RGB32);
        if (destino.isNull())
            return;
        // The viewer's BGRA rows are libyuv's ARGB in memory and Qt's RGB32
        // (the phone's picture is opaque): no conversion, only the scaling.
        if (alvo == QSize(frame.width, frame.height)) {
            libyuv::ARGBCopy(frame.bgra, frame.stride, destino.bits(), int(destino.bytesPerLine()),
                             frame.width, frame.height);
        } else {
            libyuv::ARGBScale(frame.bgra, frame.stride, frame.width, frame.height, destino.bits(),
                              int(destino.bytesPerLine()), alvo.width(), alvo.height(),
                              libyuv::kFilterBilinear);
        }
        std::lock_guard lock(mutex_);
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
