#pragma once

// The arrangement window's pill button: a capsule outline around its label,
// no fill; the emphasised one (the default button) in the accent colours and
// wider. Dimmed to 0.65 while pressed and 0.45 while disabled.

#include <QAbstractButton>

namespace quorveline::app {

class BotaoRedondo : public QAbstractButton {
  public:
    static constexpr double kOpacidadePressionado = 0.65;
    static constexpr double kOpacidadeDesabilitado = 0.45;
    static constexpr int kAltura = 44;

    BotaoRedondo(const QString& titulo, bool destaque, QWidget* parent = nullptr);
    bool destaque() const { return destaque_; }
    double opacidade() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    // What sits inside the capsule; the label text by default.
    virtual QSize tamanhoDoConteudo() const;
    virtual void desenharConteudo(QPainter& painter, const QRectF& area);
    double margem() const { return destaque_ ? 22 : 18; }

  private:
    bool destaque_;
};

}  // namespace quorveline::app
