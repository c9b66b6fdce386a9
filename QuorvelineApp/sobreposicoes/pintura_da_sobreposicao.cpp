/*
 * Turns a scene into cached brushes and images, and into the rectangles they cover. pintar walks
 * the scene's layers at a given time, fetches each layer's brush or sprite, and places it with the
 * transform built from the layer's visual. caixas and regiao walk the same layers with the same
 * transform but only collect rectangles, so a change to where pintar draws has to be made in them
 * too. Sprites are keyed by layer id and pictures by drag id. A drag's pictures have to be
 * registered before its card is first painted, and podar drops what the scene no longer holds.
 */
#include "QuorvelineApp/sobreposicoes/pintura_da_sobreposicao.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <QFontMetricsF>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelineApp/design/glow.h"
#include "QuorvelineApp/design/radial_stops.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {
namespace {

using Cena = CenaDaSobreposicao;

// The halo reaches 12 % beyond its gradient on every side.
constexpr double kHalo = 1.24;
// Room around a card for its shadow (radius and offset).
constexpr double kMargemDaSombra = 24;

// Layers are drawn around (0, 0) so that scaling and turning happen about their middle: a 100 by
// 60 box runs from (-50, -30) to (50, 30).
QRectF centradoNaOrigem(double largura, double altura) {
    return QRectF(-largura / 2, -altura / 2, largura, altura);
}

QRectF centrado(double largura, double altura) {
    return centradoNaOrigem(largura, altura);
}

// Black at 22 % opacity in the centre, 16 % halfway and none at the rim. The last stop has to stay
// transparent, because pincelRadial spreads it over the corners of the box and the rectangle would
// show.
std::vector<ParadaDoRadial> paradasDoHalo() {
    return {{0, 0, 0, 0.22, 0}, {0, 0, 0, 0.16, 0.5}, {0, 0, 0, 0, 1}};
}

// `centro` and `meio` are opacities, `posicaoDoMeio` a fraction of the radius. With 1.0, 0.6 and
// 0.3 the centre is opaque white, the colour stands at 60 % three tenths of the way out, and the
// rim is clear.
std::vector<ParadaDoRadial> paradasDeCor(CorDaBorda cor, double centro, double meio,
                                         double posicaoDoMeio) {
    const CorRgb c = rgb(cor);
    return {{1, 1, 1, centro, 0},
            {c.vermelho, c.verde, c.azul, meio, posicaoDoMeio},
            {c.vermelho, c.verde, c.azul, 0, 1}};
}

// A radial gradient from the centre towards the corner (1, 1) of its box, as
// the overlay's layers take it: the end point gives the radius along each
// axis, so the last stop lies on the ellipse inscribed in the box and the
// corners beyond it keep the last colour. No hard edge at the box.
QBrush pincelRadial(const std::vector<ParadaDoRadial>& paradas) {
    CamadaRadial camada;
    pintar(camada, paradas);
    QRadialGradient gradiente = camada.gradiente();
    gradiente.setRadius(0.5);
    return QBrush(gradiente);
}

// The halo filling `caixa` grown by 12 % on every side, the coloured
// gradient filling `caixa`, both centred at the origin.
void pintarRadial(QPainter& p, const QBrush& halo, const QBrush& cor, double largura,
                  double altura) {
    // No pen, or an outline would frame the fading gradient. The halo goes first so that the
    // colour blends over the black instead of being darkened by it.
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawRect(centradoNaOrigem(largura * kHalo, altura * kHalo));
    p.setBrush(cor);
    p.drawRect(centradoNaOrigem(largura, altura));
}

// Aspect-fill (`preencher`) or aspect-fit of a picture into a rectangle.
QRectF encaixe(const QSizeF& figura, const QRectF& alvo, bool preencher) {
    // An empty picture has no proportions to keep, and its zero side would be a divisor below.
    if (figura.isEmpty())
        return alvo;
    const double sx = alvo.width() / figura.width();
    const double sy = alvo.height() / figura.height();
    // A 200 by 100 picture in a 50 by 50 target gives factors 0.25 and 0.5. Filling takes 0.5 and
    // draws 100 by 50, centred and overflowing; fitting takes 0.25 and draws 50 by 25.
    const double s = preencher ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF tamanho = figura * s;
    return QRectF(alvo.center() - QPointF(tamanho.width() / 2, tamanho.height() / 2), tamanho);
}

void desenharFigura(QPainter& p, const QImage& figura, const QRectF& alvo, bool preencher) {
    p.save();
    // Cuts what an aspect-fill overflows. Intersecting keeps the caller's rounded clip, which a
    // plain replacement would lose at the corners.
    p.setClipRect(alvo, Qt::IntersectClip);
    p.drawImage(encaixe(figura.size(), alvo, preencher), figura);
    p.restore();
}

// One card of a stack: rounded, clipped, a white border; an icon (or no
// picture) sits inset on a surface, a photo fills the card.
void desenharCartaDaPilha(QPainter& p, const QRectF& r, const QImage& figura, bool ehIcone) {
    QPainterPath forma;
    forma.addRoundedRect(r, 10, 10);
    p.save();
    p.setClipPath(forma, Qt::IntersectClip);
    if (ehIcone || figura.isNull()) {
        p.fillRect(r, Velumbra::Surface::surface.qcolor());
        // A fifth is taken off each side, so a 100 by 80 card leaves its icon a box of 60 by 48.
        if (!figura.isNull())
            desenharFigura(
                p, figura,
                r.adjusted(0.2 * r.width(), 0.2 * r.height(), -0.2 * r.width(), -0.2 * r.height()),
                false);
    } else {
        desenharFigura(p, figura, r, true);
    }
    // The clip has to go before the border is stroked: the pen is centred on the card's edge, and
    // its outer half would be cut away.
    p.restore();
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 10, 10);
}

// Maps a layer drawn around the origin to the y-down widget. Qt applies the last call to the
// points first, so the layer is scaled, turned about its own centre and only then moved. On a
// screen 1000 high, a layer at y 200 lands at widget y 800.
QTransform transformacao(const Cena::Visual& v, double alturaDaTela) {
    QTransform t;
    t.translate(v.x, alturaDaTela - v.y);
    // The scene turns counter-clockwise with y upwards; on screen y grows
    // downwards, so the same turn is the opposite angle.
    t.rotateRadians(-v.rotacao);
    t.scale(v.escala, v.escala);
    return t;
}

}  // namespace

// A ratio below 1 is raised to 1, so sprites never have fewer pixels than points. The halo has the
// same stops everywhere, so its brush is made here once.
PinturaDaSobreposicao::PinturaDaSobreposicao(double pixelsPorPonto)
    : dpr_(std::max(pixelsPorPonto, 1.0)), halo_(pincelRadial(paradasDoHalo())) {}

QImage PinturaDaSobreposicao::iconeDoTipo(const std::string& nomeDoArquivo) {
    static const QMimeDatabase tipos;
    // Only the name's extension is matched, so the file need not exist on this machine yet. The
    // theme is then asked for the exact type's icon, the type's generic icon and a plain text
    // icon, in that order.
    const QMimeType tipo =
        tipos.mimeTypeForFile(QString::fromStdString(nomeDoArquivo), QMimeDatabase::MatchExtension);
    QIcon icone = QIcon::fromTheme(tipo.iconName(), QIcon::fromTheme(tipo.genericIconName()));
    if (icone.isNull())
        icone = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (!icone.isNull()) {
        const QImage img = icone.pixmap(256, 256).toImage();
        if (!img.isNull())
            return img;
    }
    // A sheet with a folded corner.
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so each image made here is cleared before it is
    // painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath folha;
    folha.moveTo(56, 16);
    folha.lineTo(160, 16);
    folha.lineTo(208, 64);
    folha.lineTo(208, 240);
    folha.lineTo(56, 240);
    folha.closeSubpath();
    p.setPen(QPen(Velumbra::Neutral::s400.qcolor(), 6));
    p.setBrush(Velumbra::Neutral::s100.qcolor());
    p.drawPath(folha);
    p.drawPolyline(QPolygonF({QPointF(160, 16), QPointF(160, 64), QPointF(208, 64)}));
    p.setPen(QPen(Velumbra::Neutral::s400.qcolor(), 8, Qt::SolidLine, Qt::RoundCap));
    // Four text lines, at 110, 140, 170 and 200.
    for (int y = 110; y <= 200; y += 30)
        p.drawLine(88, y, 176, y);
    return img;
}

void PinturaDaSobreposicao::podar(const CenaDaSobreposicao& cena) {
    std::set<std::uint64_t> ids;
    std::set<std::string> drags;
    for (const Cena::Camada& c : cena.camadas()) {
        ids.insert(c.id);
        drags.insert(c.dragId);
    }
    // Pictures outlive their layers here: a drag that was announced but has not flown yet has no
    // layer, only a drawing in the scene, and its pictures must still be there when the card is
    // first painted.
    std::erase_if(figuras_, [&](const auto& f) {
        return !drags.contains(f.first) && !cena.temDesenho(f.first);
    });
    // Sprites belong to one layer and go as soon as its id is gone.
    for (auto* mapa : {&cartas_, &selos_, &rotulos_})
        std::erase_if(*mapa, [&](const auto& s) { return !ids.contains(s.first); });
}

// Holds one brush and rebuilds it when the scene's `pintura` number differs from the one it was
// built for. The style test covers the first call, when that number could already match the
// initial 0.
const QBrush& PinturaDaSobreposicao::corDoBrilho(const Cena::Brilho& brilho) {
    if (brilho_.style() == Qt::NoBrush || pinturaDoBrilho_ != brilho.pintura) {
        brilho_ = pincelRadial(paradasDeCor(brilho.corPintada, 0.95, 0.55, 0.35));
        pinturaDoBrilho_ = brilho.pintura;
    }
    return brilho_;
}

const QBrush& PinturaDaSobreposicao::corDaLuz(CorDaBorda cor) {
    // A colour seen for the first time gets a default brush, whose NoBrush style marks it as still
    // to be made. podar leaves these brushes in place.
    QBrush& pincel = luzes_[cor];
    if (pincel.style() == Qt::NoBrush)
        pincel = pincelRadial(paradasDeCor(cor, 1.0, 0.6, 0.3));
    return pincel;
}

// Made on the first call for a layer id and returned unchanged after that, so pictures registered
// later do not alter a card already shown.
const QImage& PinturaDaSobreposicao::spriteDaCarta(const Cena::Camada& carta) {
    QImage& img = cartas_[carta.id];
    if (!img.isNull())
        return img;
    const double w = carta.largura;
    const double h = carta.altura;
    const QSizeF logico(w + 2 * kMargemDaSombra, h + 2 * kMargemDaSombra);
    // The shadow margin is added before scaling: a 120 by 80 card at 2 pixels per point becomes
    // 168 by 128 points, or 336 by 256 pixels.
    img = QImage((logico * dpr_).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(dpr_, dpr_);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF r(kMargemDaSombra, kMargemDaSombra, w, h);
    const double raio = 9;
    const QImage sombra = glowImage(r.size(), 10, QColor::fromRgbF(0, 0, 0, 0.45f), raio);
    // The shadow starts 9 outside the card and is dropped by 6, which is where the 9 and 15 in
    // regiao come from; the values have to change together.
    p.drawImage(QPointF(r.left() - raio, r.top() - raio + 6), sombra);

    const auto f = figuras_.find(carta.dragId);
    static const FigurasDoArrasto nenhuma;
    // A drag without registered pictures still gets a card, painted as plain surface.
    const FigurasDoArrasto& figuras = f == figuras_.end() ? nenhuma : f->second;
    if (!carta.pilha) {
        QPainterPath forma;
        forma.addRoundedRect(r, 10, 10);
        p.setClipPath(forma);
        if (figuras.capa.isNull())
            p.fillRect(r, Velumbra::Surface::surface.qcolor());
        else
            desenharFigura(p, figuras.capa, r, true);
        return img;
    }
    const PilhaDoArrasto& pilha = *carta.pilha;
    // Later entries are painted over earlier ones. Their positions count y upwards from the card's
    // bottom edge, hence the `h - c.y`.
    for (std::size_t i = 0; i < pilha.quantas; ++i) {
        const PilhaDoArrasto::Carta& c = pilha.cartas[i];
        p.save();
        p.translate(r.left() + c.x, r.top() + (h - c.y));
        p.rotate(-c.rotacao * 180 / std::numbers::pi);
        const QRectF cartaDaPilha = centrado(w, h);
        if (c.indice == 0) {
            desenharCartaDaPilha(p, cartaDaPilha, figuras.capa, figuras.capaEhIcone);
        } else {
            // Index 0 is the top picture, so card 1 takes `debaixo[0]`. With a single picture
            // underneath, card 2 finds none at position 1 and gets the generic icon.
            const auto abaixo = static_cast<std::size_t>(c.indice - 1);
            if (abaixo < figuras.debaixo.size())
                desenharCartaDaPilha(p, cartaDaPilha, figuras.debaixo[abaixo], false);
            else
                desenharCartaDaPilha(p, cartaDaPilha, figuras.generico, true);
        }
        p.restore();
    }
    return img;
}

// Returns a null image for a card without a badge. The result is cached by layer id like the card
// itself.
const QImage& PinturaDaSobreposicao::spriteDoSelo(const Cena::Camada& carta) {
    QImage& img = selos_[carta.id];
    if (!img.isNull() || !carta.pilha || !carta.pilha->selo)
        return img;
    const PilhaDoArrasto::Selo& selo = *carta.pilha->selo;
    const double d = selo.diametro;
    // Drawn for the largest size the landing may give it.
    const double nitidez = dpr_ * std::max(1.0, carta.seloEscala);
    // Rounded up so that the rim is not cut: a diameter of 22 at 1.25 pixels per point needs 27.5
    // pixels and gets 28.
    img = QImage(QSize(int(std::ceil(d * nitidez)), int(std::ceil(d * nitidez))),
                 QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(nitidez, nitidez);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.95f), 1.5));
    p.setBrush(Velumbra::Accent::s600.qcolor());
    // Inset by half the pen's width, which keeps the whole stroke inside the image.
    p.drawEllipse(QRectF(0.75, 0.75, d - 1.5, d - 1.5));
    p.setPen(Qt::white);
    p.setFont(velumbraFontAt(d * 0.5, QFont::DemiBold));
    p.drawText(QRectF(0, 0, d, d), Qt::AlignCenter, QString::fromStdString(selo.texto));
    return img;
}

const QImage& PinturaDaSobreposicao::spriteDoRotulo(const Cena::Camada& rotulo) {
    QImage& img = rotulos_[rotulo.id];
    if (!img.isNull())
        return img;
    img = QImage((QSizeF(rotulo.largura, rotulo.altura) * dpr_).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(dpr_, dpr_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, rotulo.largura - 1, rotulo.altura - 1);
    p.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1));
    p.setBrush(Velumbra::Surface::raised.qcolor(0.94));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(Velumbra::Text::primary.qcolor());
    // Sobreposicao::aviso measures the text with this same font; changing only one of them could
    // leave the text too large for its box.
    p.setFont(velumbraFontAt(12, QFont::Medium));
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(rotulo.texto));
    return img;
}

// Paints in three steps, each over the last: lights and cards, the glow, then the labels, so that
// no glow or card hides a text.
void PinturaDaSobreposicao::pintar(QPainter& p, const CenaDaSobreposicao& cena, double agora) {
    const double altura = cena.geometria().tela.alturaPt;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto camadas = [&](bool rotulos) {
        for (const Cena::Camada& c : cena.camadas()) {
            if ((c.tipo == Cena::Tipo::rotulo) != rotulos)
                continue;
            const Cena::Visual v = cena.visual(c, agora);
            if (v.opacidade <= 0)
                continue;
            p.setOpacity(std::min(v.opacidade, 1.0));
            // Replaces the previous layer's transform instead of adding to it, so the badge's
            // extra translation below does not leak into the next layer.
            p.setTransform(transformacao(v, altura));
            switch (c.tipo) {
                case Cena::Tipo::luz: {
                    pintarRadial(p, halo_, corDaLuz(c.cor), c.largura, c.altura);
                    break;
                }
                case Cena::Tipo::carta: {
                    p.drawImage(
                        centrado(c.largura + 2 * kMargemDaSombra, c.altura + 2 * kMargemDaSombra),
                        spriteDaCarta(c));
                    if (c.pilha && c.pilha->selo) {
                        const double d = c.pilha->selo->diametro * v.seloEscala;
                        // The badge's position counts from the card's bottom left corner, while
                        // the painter stands at its centre. In a 100 by 80 card, (90, 70) becomes
                        // (40, -30), towards the top right. The card's turn and scale still apply.
                        p.translate(v.seloX - c.largura / 2, c.altura / 2 - v.seloY);
                        p.drawImage(centrado(d, d), spriteDoSelo(c));
                    }
                    break;
                }
                case Cena::Tipo::rotulo:
                    p.drawImage(centrado(c.largura, c.altura), spriteDoRotulo(c));
                    break;
            }
        }
    };
    camadas(false);
    const double brilho = cena.opacidadeDoBrilho(agora);
    if (brilho > 0) {
        const Cena::Brilho& b = cena.brilho();
        p.setOpacity(brilho);
        p.setTransform(QTransform::fromTranslate(b.x, altura - b.y));
        pintarRadial(p, halo_, corDoBrilho(b), b.largura, b.altura);
    }
    camadas(true);
    // Hands the painter back without the last layer's position and opacity.
    p.resetTransform();
    p.setOpacity(1);
}

void PinturaDaSobreposicao::caixas(const CenaDaSobreposicao& cena, double agora,
                                   std::vector<QRect>& caixas) const {
    caixas.clear();
    const double altura = cena.geometria().tela.alturaPt;
    for (const Cena::Camada& c : cena.camadas()) {
        const Cena::Visual v = cena.visual(c, agora);
        if (v.opacidade <= 0)
            continue;
        // A light needs the halo's 12 %; a card needs its shadow room plus 7 % of its width for
        // the turned cards of a stack. A card 200 wide gets 24 + 14 = 38 on each side.
        const double margem = c.tipo == Cena::Tipo::luz     ? (kHalo - 1) / 2 * c.largura
                              : c.tipo == Cena::Tipo::carta ? kMargemDaSombra + 0.07 * c.largura
                                                            : 0;
        // A landing badge may grow out of its card: room for 22 points at any scale.
        const double selo = c.pilha && c.pilha->selo && v.escala > 0 ? 22 / v.escala : 0;
        // The box is mapped after the margins are added, so they shrink, grow and turn with the
        // layer. The aligned rectangle rounds outwards and cuts no partly covered pixel.
        caixas.push_back(
            transformacao(v, altura)
                .mapRect(centrado(c.largura + 2 * margem + selo, c.altura + 2 * margem + selo))
                .toAlignedRect());
    }
    if (cena.opacidadeDoBrilho(agora) > 0) {
        const Cena::Brilho& b = cena.brilho();
        caixas.push_back(QRectF(b.x - b.largura * kHalo / 2, altura - b.y - b.altura * kHalo / 2,
                                b.largura * kHalo, b.altura * kHalo)
                             .toAlignedRect());
    }
}

QRegion PinturaDaSobreposicao::regiao(const CenaDaSobreposicao& cena, double agora) const {
    // One rectangle per thing: the X server reshapes the window and Qt
    // flushes it rectangle by rectangle on every frame. A gradient's box is
    // drawn whole (its faint edge shows as it would over a compositor), and
    // what a card's box takes beyond the card shows the desktop read beneath.
    const double altura = cena.geometria().tela.alturaPt;
    QRegion r;
    for (const Cena::Camada& c : cena.camadas()) {
        const Cena::Visual v = cena.visual(c, agora);
        if (v.opacidade <= 0)
            continue;
        const QTransform t = transformacao(v, altura);
        switch (c.tipo) {
            case Cena::Tipo::luz:
                r += t.mapRect(centrado(c.largura * kHalo, c.altura * kHalo)).toAlignedRect();
                break;
            case Cena::Tipo::carta: {
                // Turned cards of a stack reach past the card's rectangle; a single card needs
                // only its shadow.
                const double folga = c.pilha ? 0.07 * c.largura : 0;
                r += t.mapRect(centrado(c.largura, c.altura)
                                   .adjusted(-9 - folga, -9 - folga, 9 + folga, 15 + folga))
                         .toAlignedRect();
                if (c.pilha && c.pilha->selo) {
                    // A badge grown for the landing may stand out of its card.
                    const double d = c.pilha->selo->diametro * v.seloEscala;
                    QTransform s = t;
                    // The same offset as in pintar, added to the card's transform, so the
                    // rectangle follows the badge as drawn.
                    s.translate(v.seloX - c.largura / 2, c.altura / 2 - v.seloY);
                    r += s.mapRect(centrado(d, d)).toAlignedRect();
                }
                break;
            }
            case Cena::Tipo::rotulo:
                r += t.mapRect(centrado(c.largura, c.altura)).toAlignedRect();
                break;
        }
    }
    if (cena.opacidadeDoBrilho(agora) > 0) {
        const Cena::Brilho& b = cena.brilho();
        // The glow has no turn or scale, so its halo box is written directly: 100 wide at x 300,
        // it covers 238 to 362.
        r += QRectF(b.x - b.largura * kHalo / 2, altura - b.y - b.altura * kHalo / 2,
                    b.largura * kHalo, b.altura * kHalo)
                 .toAlignedRect();
    }
    return r;
}

}  // namespace quorveline::app
