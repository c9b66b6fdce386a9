#pragma once

#include <QColor>
#include <QWidget>

class QAbstractAnimation;

namespace quorveline::app {

// A 6 px status dot. A pulsing dot fades to 35 % and back, ease-in-out, 0.8 s
// each way, forever, from the moment it is made; the choice is made once.
class Dot : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)

  public:
    static constexpr double kDim = 0.35;
    static constexpr int kHalfCycleMs = 800;

    Dot(const QColor& colour, bool pulsing, QWidget* parent = nullptr);
    ~Dot() override;

    void setColor(const QColor& colour);
    QColor color() const { return colour_; }
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    bool pulsing() const { return animation_ != nullptr; }
    // The running fade, for tests that step it; null when the dot does not pulse.
    QAbstractAnimation* animation() const { return animation_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
    double opacity_ = 1.0;
    QAbstractAnimation* animation_ = nullptr;
};

}  // namespace quorveline::app
