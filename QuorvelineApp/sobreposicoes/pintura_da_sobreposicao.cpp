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

// Gradients are smooth: a small sprite scaled up looks the same and costs
// little to make.
constexpr int kLadoDoRadial = 256;
// The halo reaches 12 % beyond its gradient on every side.
constexpr double kHalo = 1.24;
// Room around a card for its shadow (radius and offset).
constexpr double kMargemDaSombra = 24;

std::vector<ParadaDoRadial> paradasDoHalo() {
    return {{0, 0, 0, 0.22, 0}, {0, 0, 0, 0.16, 0.5}, {0, 0, 0, 0, 1}};
}

std::vector<ParadaDoRadial> paradasDeCor(CorDaBorda cor, double centro, double meio,
                                         double posicaoDoMeio) {
    const CorRgb c = rgb(cor);
    return {{1, 1, 1, centro, 0},
            {c.vermelho, c.verde, c.azul, meio, posicaoDoMeio},
            {c.vermelho, c.verde, c.azul, 0, 1}};
}

// The halo filling the sprite and the coloured gradient inside it.
QImage spriteRadial(const std::vector<ParadaDoRadial>& cor) {
    QImage img(kLadoDoRadial, kLadoDoRadial, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    CamadaRadial halo;
    pintar(halo, paradasDoHalo());
    p.setBrush(halo.gradiente());
    p.drawRect(QRectF(0, 0, kLadoDoRadial, kLadoDoRadial));
    CamadaRadial colorida;
    pintar(colorida, cor);
    const double lado = kLadoDoRadial / kHalo;
    const double inicio = (kLadoDoRadial - lado) / 2;
    p.setBrush(colorida.gradiente());
    p.drawRect(QRectF(inicio, inicio, lado, lado));
    return img;
}

// Aspect-fill (`preencher`) or aspect-fit of a picture into a rectangle.
QRectF encaixe(const QSizeF& figura, const QRectF& alvo, bool preencher) {
    if (figura.isEmpty())
        return alvo;
    const double sx = alvo.width() / figura.width();
    const double sy = alvo.height() / figura.height();
    const double s = preencher ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF tamanho = figura * s;
    return QRectF(alvo.center() - QPointF(tamanho.width() / 2, tamanho.height() / 2), tamanho);
}

void desenharFigura(QPainter& p, const QImage& figura, const QRectF& alvo, bool preencher) {
    p.save();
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
        if (!figura.isNull())
            desenharFigura(
                p, figura,
                r.adjusted(0.2 * r.width(), 0.2 * r.height(), -0.2 * r.width(), -0.2 * r.height()),
                false);
    } else {
        desenharFigura(p, figura, r, true);
    }
    p.restore();
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 10, 10);
}

QTransform transformacao(const Cena::Visual& v, double alturaDaTela) {
    QTransform t;
    t.translate(v.x, alturaDaTela - v.y);
    // The scene turns counter-clockwise with y upwards; on screen y grows
    // downwards, so the same turn is the opposite angle.
    t.rotateRadians(-v.rotacao);
    t.scale(v.escala, v.escala);
    return t;
}

QRectF centrado(double largura, double altura) {
    return QRectF(-largura / 2, -altura / 2, largura, altura);
}

}  // namespace

PinturaDaSobreposicao::PinturaDaSobreposicao(double pixelsPorPonto)
    : dpr_(std::max(pixelsPorPonto, 1.0)) {}

QImage PinturaDaSobreposicao::iconeDoTipo(const std::string& nomeDoArquivo) {
    static QMimeDatabase tipos;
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
    std::erase_if(figuras_, [&](const auto& f) {
        return !drags.contains(f.first) && !cena.temDesenho(f.first);
    });
    for (auto* mapa : {&cartas_, &selos_, &rotulos_})
        std::erase_if(*mapa, [&](const auto& s) { return !ids.contains(s.first); });
}

const QImage& PinturaDaSobreposicao::spriteDoBrilho(const Cena::Brilho& brilho) {
    if (brilho_.isNull() || pinturaDoBrilho_ != brilho.pintura) {
        brilho_ = spriteRadial(paradasDeCor(brilho.corPintada, 0.95, 0.55, 0.35));
        pinturaDoBrilho_ = brilho.pintura;
    }
    return brilho_;
}

const QImage& PinturaDaSobreposicao::spriteDaLuz(CorDaBorda cor) {
    QImage& img = luzes_[cor];
    if (img.isNull())
        img = spriteRadial(paradasDeCor(cor, 1.0, 0.6, 0.3));
    return img;
}

const QImage& PinturaDaSobreposicao::spriteDaCarta(const Cena::Camada& carta) {
    QImage& img = cartas_[carta.id];
    if (!img.isNull())
        return img;
    const double w = carta.largura;
    const double h = carta.altura;
    const QSizeF logico(w + 2 * kMargemDaSombra, h + 2 * kMargemDaSombra);
    img = QImage((logico * dpr_).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(dpr_, dpr_);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF r(kMargemDaSombra, kMargemDaSombra, w, h);
    const double raio = 9;
    const QImage sombra = glowImage(r.size(), 10, QColor::fromRgbF(0, 0, 0, 0.45f), raio);
    p.drawImage(QPointF(r.left() - raio, r.top() - raio + 6), sombra);

    const auto f = figuras_.find(carta.dragId);
    static const FigurasDoArrasto nenhuma;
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
    static const QImage dadosGenericos = iconeDoTipo({});
    for (std::size_t i = 0; i < pilha.quantas; ++i) {
        const PilhaDoArrasto::Carta& c = pilha.cartas[i];
        p.save();
        p.translate(r.left() + c.x, r.top() + (h - c.y));
        p.rotate(-c.rotacao * 180 / std::numbers::pi);
        const QRectF cartaDaPilha = centrado(w, h);
        if (c.indice == 0) {
            desenharCartaDaPilha(p, cartaDaPilha, figuras.capa, figuras.capaEhIcone);
        } else {
            const auto abaixo = static_cast<std::size_t>(c.indice - 1);
            if (abaixo < figuras.debaixo.size())
                desenharCartaDaPilha(p, cartaDaPilha, figuras.debaixo[abaixo], false);
            else
                desenharCartaDaPilha(p, cartaDaPilha, dadosGenericos, true);
        }
        p.restore();
    }
    return img;
}

const QImage& PinturaDaSobreposicao::spriteDoSelo(const Cena::Camada& carta) {
    QImage& img = selos_[carta.id];
    if (!img.isNull() || !carta.pilha || !carta.pilha->selo)
        return img;
    const PilhaDoArrasto::Selo& selo = *carta.pilha->selo;
    const double d = selo.diametro;
    // Drawn for the largest size the landing may give it.
    const double nitidez = dpr_ * std::max(1.0, carta.seloEscala);
    img = QImage(QSize(int(std::ceil(d * nitidez)), int(std::ceil(d * nitidez))),
                 QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(nitidez, nitidez);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.95f), 1.5));
    p.setBrush(Velumbra::Accent::s600.qcolor());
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
    p.setFont(velumbraFontAt(12, QFont::Medium));
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(rotulo.texto));
    return img;
}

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
            p.setTransform(transformacao(v, altura));
            switch (c.tipo) {
                case Cena::Tipo::luz: {
                    const double lado = c.largura * kHalo;
                    p.drawImage(centrado(lado, lado), spriteDaLuz(c.cor));
                    break;
                }
                case Cena::Tipo::carta: {
                    p.drawImage(
                        centrado(c.largura + 2 * kMargemDaSombra, c.altura + 2 * kMargemDaSombra),
                        spriteDaCarta(c));
                    if (c.pilha && c.pilha->selo) {
                        const double d = c.pilha->selo->diametro * v.seloEscala;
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
        p.drawImage(centrado(b.largura * kHalo, b.altura * kHalo), spriteDoBrilho(b));
    }
    camadas(true);
    p.resetTransform();
    p.setOpacity(1);
}

QRegion PinturaDaSobreposicao::regiao(const CenaDaSobreposicao& cena, double agora) const {
    // Tight shapes: without a compositor every pixel inside the shape is
    // shown as drawn, a transparent one as black. Gradients fade out on the
    // ellipse inside their box; a card's shadow reaches its blur beyond it.
    const double altura = cena.geometria().tela.alturaPt;
    QRegion r;
    const auto elipse = [&r](const QRectF& caixa) {
        r += QRegion(caixa.toAlignedRect(), QRegion::Ellipse);
    };
    for (const Cena::Camada& c : cena.camadas()) {
        const Cena::Visual v = cena.visual(c, agora);
        if (v.opacidade <= 0)
            continue;
        const QTransform t = transformacao(v, altura);
        switch (c.tipo) {
            case Cena::Tipo::luz:
                elipse(t.mapRect(centrado(c.largura * kHalo, c.altura * kHalo)));
                break;
            case Cena::Tipo::carta: {
                const QRectF comSombra = centrado(c.largura, c.altura).adjusted(-9, -9, 9, 15);
                r += QRegion(t.map(QPolygonF(comSombra)).toPolygon());
                if (c.pilha) {
                    // The cards under the top one stand out a little.
                    const double folga = 0.07 * c.largura;
                    r += QRegion(t.map(QPolygonF(comSombra.adjusted(-folga, -folga, folga, folga)))
                                     .toPolygon());
                }
                if (c.pilha && c.pilha->selo) {
                    // A badge grown for the landing may stand out of its card.
                    const double d = c.pilha->selo->diametro * v.seloEscala;
                    QTransform s = t;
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
        elipse(QRectF(b.x - b.largura * kHalo / 2, altura - b.y - b.altura * kHalo / 2,
                      b.largura * kHalo, b.altura * kHalo));
    }
    return r;
}

}  // namespace quorveline::app
