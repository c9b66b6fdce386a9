#include "QuorvelineApp/views/byte_count.h"

#include <array>
#include <cmath>

#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

struct Unit {
    const char* name;
    double size;
    int decimals;
};

constexpr std::array<Unit, 5> kUnits{
    {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};

QString number(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (decimals > 0) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // Portuguese writes the decimal comma, English the point.
    if (IdiomaDoApp::naTelaEmPortugues())
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

}  // namespace

QString formatarBytes(std::int64_t bytes) {
    // Nothing at all reads "0 KB", as the desktop's file managers write it.
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    if (bytes == 1)
        return traduzir("1 byte");
    if (bytes < 1000)
        return traduzir("%1 bytes").arg(bytes);
    for (std::size_t i = 0; i < kUnits.size(); ++i) {
        const Unit& unit = kUnits[i];
        const double scale = std::pow(10.0, unit.decimals);
        const double value = std::round(double(bytes) / unit.size * scale) / scale;
        // 999.6 KB rounds up into the next unit.
        if (value < 1000 || i + 1 == kUnits.size())
            return number(value, unit.decimals) + QLatin1Char(' ') + QLatin1String(unit.name);
    }
    return QString();
}

}  // namespace quorveline::app
