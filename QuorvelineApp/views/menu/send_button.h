#pragma once

#include <QAbstractButton>

namespace quorveline::app {

// The menu's big send button: the only control that lights up under the
// pointer or the keyboard's focus while enabled.
class SendButton : public QAbstractButton {
  public:
    static constexpr int kHeight = 48;
    explicit SendButton(QWidget* parent = nullptr);

    // Enabled and (hovered or focused).
    bool highlighted() const;
    // The overall opacity: 0.65 pressed, else 1 enabled and 0.45 disabled.
    double drawnOpacity() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    bool hovering_ = false;
};

// What stands in its place while no device is connected.
class SendPlaceholder : public QWidget {
  public:
    explicit SendPlaceholder(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorveline::app
