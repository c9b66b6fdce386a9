#include "QuorvelineApp/mirror/mirror_video_view.h"

#include <atomic>
#include <mutex>

#include <QMetaObject>
#include <QPainter>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/mirror/mirror_driver.h"

namespace quorveline::app {

// The renderer the viewer draws into: it keeps the newest frame and asks the
// view for one repaint while none is pending.
class MirrorVideoView::Quadros final : public mirror::VideoRenderer {
  public:
    explicit Quadros(MirrorVideoView* view) : view_(view) {}

    void renderFrame(const mirror::VideoFrame& frame) override {
        if (frame.width <= 0 || frame.height <= 0 || !frame.bgra)
            return;
        QImage image(frame.bgra, frame.width, frame.height, frame.stride, QImage::Format_ARGB32);
        image = image.copy();  // the pixels are the viewer's only during this call
        std::lock_guard lock(mutex_);
        ultimo_ = std::move(image);
        ++recebidos_;
        if (view_ && !pendente_) {
            pendente_ = true;
            MirrorVideoView* view = view_;
            QMetaObject::invokeMethod(
                view, [this] { repintar(); }, Qt::QueuedConnection);
        }
    }
    void soltar() {
        std::lock_guard lock(mutex_);
        view_ = nullptr;
    }
    QImage ultimo() const {
        std::lock_guard lock(mutex_);
        return ultimo_;
    }
    long recebidos() const {
        std::lock_guard lock(mutex_);
        return recebidos_;
    }

  private:
    // On the view's thread, while the view lives (Qt drops the call otherwise).
    void repintar() {
        MirrorVideoView* view;
        {
            std::lock_guard lock(mutex_);
            pendente_ = false;
            view = view_;
        }
        if (view)
            view->update();
    }

    mutable std::mutex mutex_;
    MirrorVideoView* view_;
    QImage ultimo_;
    long recebidos_ = 0;
    bool pendente_ = false;
};

MirrorVideoView::MirrorVideoView(MirrorDriver& driver, QWidget* parent)
    : QWidget(parent), driver_(driver), quadros_(std::make_shared<Quadros>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    reattach();
    // A view made before the track existed starts drawing once it is there.
    connect(&driver_, &MirrorDriver::mirrorChanged, this, &MirrorVideoView::reattach);
    connect(&driver_, &MirrorDriver::mirrorViewerChanged, this, &MirrorVideoView::reattach);
}

MirrorVideoView::~MirrorVideoView() {
    quadros_->soltar();
}

void MirrorVideoView::reattach() {
    driver_.attachMirror(quadros_);
}

long MirrorVideoView::framesRecebidos() const {
    return quadros_->recebidos();
}

QImage MirrorVideoView::ultimoQuadro() const {
    return quadros_->ultimo();
}

void MirrorVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Velumbra::Surface::scrim.qcolor());
    const QImage image = quadros_->ultimo();
    if (image.isNull())
        return;
    QSizeF size = image.size();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

}  // namespace quorveline::app
