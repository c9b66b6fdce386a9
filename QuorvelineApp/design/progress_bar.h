#pragma once

#include <QWidget>

namespace quorveline::app {

// A 3 px capsule track with a violet fill for a fraction of its width.
class ProgressBar : public QWidget {
  public:
    explicit ProgressBar(double fraction = 0, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    // 1 or more and not-a-number count as full, below 0 as empty.
    static double clamped(double fraction);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double fraction_;
};

}  // namespace quorveline::app
