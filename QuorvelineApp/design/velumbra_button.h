#pragma once

#include <QAbstractButton>
#include <QImage>

class QVariantAnimation;

namespace quorveline::app {

// The general button: a centred medium label on the background of its emphasis,
// dimmed to 0.65 while pressed (eased out over the navigation duration). It is
// never a default button; prompts also switch off the keyboard's Space so that
// no key but their Escape answers.
class VelumbraButton : public QAbstractButton {
    Q_OBJECT

  public:
    enum class Emphasis { primary, secondary, destructive, affirmative };
    static constexpr double kPressedOpacity = 0.65;
    // The room the title leaves free across the button, both sides together.
    static constexpr int kTitleMargin = 8;

    VelumbraButton(const QString& title, Emphasis emphasis, double height,
                   QWidget* parent = nullptr);
    ~VelumbraButton() override;

    Emphasis emphasis() const { return emphasis_; }
    // 0 at rest, 1 fully pressed; follows the pressed state through the animation.
    double pressAmount() const { return press_; }
    // Jumps the press animation to its end (tests).
    void finishPressAnimation();
    // False: Space and Enter do not click the focused button.
    void setKeyboardClicks(bool on) { keyboardClicks_ = on; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void pressedChanged(bool down);
    void paintAffirmative(QPainter& painter, const QRectF& shape);

    Emphasis emphasis_;
    double press_ = 0;
    bool keyboardClicks_ = true;
    QVariantAnimation* animation_;
};

}  // namespace quorveline::app
