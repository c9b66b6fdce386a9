#pragma once

// A platform's drawn mark in a square: the four squares for Windows, the
// robot head for Android, a neutral computer glyph for the computers and
// phones whose maker's mark we do not draw, nothing for an unknown platform.

#include <QColor>
#include <QWidget>

#include "QuorvelineCore/protocol/platform.h"

class QPainter;

namespace quorveline::app {

class LogoDoSistema final : public QWidget {
  public:
    static const QColor& verdeDoAndroid();
    static const QColor& azulDoWindows();

    LogoDoSistema(Platform plataforma, double lado, QWidget* parent = nullptr);
    void setPlataforma(Platform plataforma);
    // Draws into a square of `lado` whose top-left corner is the painter's origin.
    static void desenhar(QPainter& painter, Platform plataforma, double lado);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Platform plataforma_;
    double lado_;
};

}  // namespace quorveline::app
