/*
 * Converts encoded clipboard pictures to PNG or JPEG by decoding them whole into a QImage and
 * encoding that again. Both conversions take the same path: refuse input too long for an int,
 * decode, give nullopt if that failed, then encode into memory. JPEG output adds a flattening step
 * for pictures with an alpha channel.
 */
#include "QuorvelineApp/clipboard/qt_image_codec.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorveline {

namespace {

QImage decodificar(const Bytes& imagem) {
    QImage img;
    // No format name is passed, so Qt recognises the format from the data; on failure the image
    // stays null, which both callers test.
    img.loadFromData(reinterpret_cast<const uchar*>(imagem.data()),
                     static_cast<int>(std::min<std::size_t>(imagem.size(), INT32_MAX)));
    return img;
}

std::optional<Bytes> codificar(const QImage& img, const char* formato, int qualidade) {
    QByteArray saida;
    QBuffer buffer(&saida);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, formato, qualidade) || saida.isEmpty())
        return std::nullopt;
    return Bytes(saida.begin(), saida.end());
}

}  // namespace

std::optional<Bytes> QtImageCodec::paraPNG(const Bytes& imagem) const {
    if (imagem.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const QImage img = decodificar(imagem);
    if (img.isNull())
        return std::nullopt;
    return codificar(img, "PNG", -1);
}

std::optional<Bytes> QtImageCodec::paraJPEG(const Bytes& imagem, double qualidade) const {
    if (imagem.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    QImage img = decodificar(imagem);
    if (img.isNull())
        return std::nullopt;
    if (img.hasAlphaChannel()) {
        // JPEG has no transparency: lay the picture on white rather than let
        // transparent areas turn black.
        QImage opaca(img.size(), QImage::Format_RGB32);
        opaca.fill(Qt::white);
        QPainter pintor(&opaca);
        pintor.drawImage(0, 0, img);
        pintor.end();
        img = std::move(opaca);
    }
    // Qt wants 0 to 100: 0.85 becomes 85, and 1.7 is clamped to 1.0 and becomes 100.
    const int q = static_cast<int>(std::lround(std::clamp(qualidade, 0.0, 1.0) * 100));
    return codificar(img, "JPEG", q);
}

}  // namespace quorveline
