#pragma once

#include <QAbstractButton>

#include "QuorvelineApp/design/heights_by_width.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

// A switch-style toggle: its label at the leading edge, the track at the
// trailing edge. A wrapping label takes the lines it needs; otherwise it stays
// on one line, shortened at its end (names from devices). The whole row
// answers clicks and Space. `toggled` fires only for a change by the user or by
// setChecked; views that follow a model set the state with a blocked signal.
class VelumbraSwitch : public QAbstractButton {
  public:
    enum class Size { regular, small };

    VelumbraSwitch(const QString& label, const VelumbraFont& font, const QColor& colour,
                   Size size = Size::regular, QWidget* parent = nullptr);

    // Shows the model's value without firing toggled.
    void mostrar(bool on);

    // Our own long labels wrap; names from devices do not.
    void setWrapping(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrapping_; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    QSizeF track() const;
    int textWidth(int width) const;
    QColor colour_;
    bool wrapping_ = true;
    Size size_;
    mutable HeightsByWidth heights_;
};

}  // namespace quorveline::app
