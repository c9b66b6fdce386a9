#pragma once

// The arrangement window's stage: this computer drawn as a screen on a stand
// (or a notebook), the figure of each device at its edge or in the tray
// below, each edge's stroke and bar in its colour, and, while a figure is
// carried, the four drop zones. Figures are dragged with the pointer and,
// for assistive technology, moved with one action per edge. A figure carried
// near the top or bottom of the scrolled area that shows the stage scrolls
// it, so an edge out of view comes into view.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "QuorvelineApp/edge/palco_do_organizar.h"

class QTimer;
class QVariantAnimation;

namespace quorveline::app {

class OrganizadorDeAparelhos;

class PalcoView final : public QWidget {
  public:
    static constexpr int kAnimacaoMs = 180;
    // The stage is drawn at least this wide; a narrower one shows it scaled
    // down, whole, its height following.
    static constexpr int kLarguraDoDesenho = 640;
    // The narrowest it is laid out.
    static constexpr int kLarguraMinima = 280;
    // How near the scrolled area's top or bottom a carried figure scrolls it,
    // and how often.
    static constexpr int kMargemDeRolagem = 36;
    static constexpr int kIntervaloDeRolagemMs = 16;

    struct Figura {
        std::string id;
        TipoDoAparelho tipo = TipoDoAparelho::celular;
        PontoDoPalco canto;
        std::optional<DragSide> borda;
        bool levada = false;
    };

    explicit PalcoView(OrganizadorDeAparelhos& organizador, QWidget* parent = nullptr);
    ~PalcoView() override;

    // Stage coordinates: the widget's own, or, scaled down, the drawing's.
    PalcoDoOrganizar palco() const;
    // How much the drawing is scaled down (1 at its width and wider).
    double escala() const;
    QPointF noPalco(QPointF ponto) const { return ponto / escala(); }
    QRectF naTela(const QRectF& noPalco) const;
    // Where each figure belongs now, in drawing order (the carried one last).
    std::vector<Figura> figuras() const;
    // Where a figure is drawn at this moment of its animation.
    QPointF desenhada(const std::string& id) const;
    // The figure under a stage point, the topmost first.
    std::optional<std::string> figuraEm(QPointF ponto) const;
    QRectF retanguloDaFigura(const std::string& id) const;
    // The name's label under or beside a figure, and the name as it fits there.
    QRectF retanguloDoNome(const Figura& f) const;
    QString nomeNaFigura(const Figura& f) const;
    // The height the drawing has now (taller with more rows in the tray).
    double alturaDoDesenho() const;
    // One step of the scrolling a carried figure does near the scrolled
    // area's top or bottom; whether it scrolled.
    bool rolarAoLevar();
    // The drop zone is lit: carried over it inside the stage, and accepted.
    bool zonaAcesa(DragSide lado) const;
    bool animando() const;
    void terminarAnimacao();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int largura) const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void seguir();
    void desenharZona(QPainter& p, DragSide lado) const;
    void desenharBarras(QPainter& p);
    void desenharComputador(QPainter& p) const;
    void desenharBandeja(QPainter& p) const;
    void desenharFigura(QPainter& p, const Figura& f);
    const QImage& brilho(QSizeF forma, double raio, const QColor& cor, double desfoque);

    OrganizadorDeAparelhos& organizador_;
    QVariantAnimation* animacao_;
    double progresso_ = 1;
    std::map<std::string, QPointF> de_;
    std::map<std::string, QPointF> para_;
    QPointF inicioDoArrasto_;
    QPointF ponteiroGlobal_;
    QTimer* rolagem_;
    int linhasDaBandeja_ = 1;
    std::map<QString, QImage> brilhos_;
};

}  // namespace quorveline::app
