/*
 * Checks the design widgets by painting them off screen and sampling single pixels, so the
 * expectations concern what is drawn as well as what the getters report. A widget is built, given
 * a size where it does not set its own, painted onto a transparent image and probed at points
 * chosen so that one part of the drawing decides the colour or alpha. Animated widgets are first
 * moved to a known moment, which keeps real time out of the results. Other tests work without
 * painting: they compare token values, the heights of wrapped text and the stops of a radial
 * gradient. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/menu_item_button.h"
#include "QuorvelineApp/design/progress_bar.h"
#include "QuorvelineApp/design/radial_stops.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {
namespace {

// The widget alone on a transparent image: what it paints, nothing behind it.
QImage paintAlone(QWidget& widget) {
    // The widget is never shown, so its style is applied here, before its size is read.
    widget.ensurePolished();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without this fill the alpha probes would read
    // garbage.
    image.fill(Qt::transparent);
    // Empty flags drop Qt's defaults, DrawWindowBackground and DrawChildren. With the background
    // drawn, pixels expected to be clear would come out opaque.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Compares channel by channel with an inclusive limit: at tolerance 6, red 200 matches 206 but not
// 207. Alpha is ignored, so a caller that cares about transparency has to check it separately.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(DesignTokens, KeepTheirExactValuesAndStayOpaque) {
    EXPECT_DOUBLE_EQ(Velumbra::Space::s1, 2.8);
    EXPECT_DOUBLE_EQ(Velumbra::Space::s3, 8.4);
    EXPECT_DOUBLE_EQ(Velumbra::Radius::pill, 99);
    EXPECT_DOUBLE_EQ(Velumbra::Radius::lg, 14);
    EXPECT_EQ(velumbraMs(Velumbra::Motion::navigation), 220);
    for (const VelumbraColor& colour : {Velumbra::Neutral::s100, Velumbra::Accent::s900,
                                        Velumbra::Surface::scrim, Velumbra::Text::faint})
        EXPECT_EQ(colour.qcolor().alphaF(), 1.0f);
    // Half sizes survive the trip through points: 13.5 px, not 13 or 14.
    const QFont body = Velumbra::Typography::body.qfont();
    const QFont meta = Velumbra::Typography::meta.qfont();
    // A pixel size set with setPixelSize is an integer and could not hold 13.5, so the fonts carry
    // points. At 96 dpi, 13.5 px is 10.125 pt, and 10.125 * 96 / 72 gives 13.5 back.
    const double dpi = QFontMetricsF(body).fontDpi();
    EXPECT_NEAR(body.pointSizeF() * dpi / 72.0, 13.5, 0.01);
    EXPECT_NEAR(meta.pointSizeF() * dpi / 72.0, 11.5, 0.01);
}

TEST(DesignKit, ProgressBarFillsTheClampedFraction) {
    const struct {
        double fraction;
        int filled;  // of 100 px
    } cases[] = {{-0.5, 0}, {0.4, 40}, {1.7, 100}, {std::numeric_limits<double>::quiet_NaN(), 100}};
    // Fractions outside 0 to 1 stop at the nearer end, and NaN, which compares false with
    // everything, must paint a full bar.
    for (const auto& c : cases) {
        ProgressBar bar(c.fraction);
        bar.resize(100, 3);
        const QImage image = paintAlone(bar);
        int filled = 0;
        for (int x = 0; x < 100; ++x) {
            // Row 1 is the middle of the 3 px bar. Counting columns in the accent colour measures
            // the fill: 0.4 of 100 px should give about 40.
            if (near(image.pixelColor(x, 1), Velumbra::Accent::s500, 12))
                ++filled;
        }
        EXPECT_NEAR(filled, c.filled, 2) << c.fraction;
        // The track is there even when empty.
        EXPECT_GT(image.pixelColor(50, 1).alpha(), 200) << c.fraction;
    }
}

TEST(DesignKit, PressedButtonsDrawAtSixtyFivePercent) {
    for (auto emphasis :
         {VelumbraButton::Emphasis::primary, VelumbraButton::Emphasis::secondary,
          VelumbraButton::Emphasis::destructive, VelumbraButton::Emphasis::affirmative}) {
        VelumbraButton button(QStringLiteral("Ok"), emphasis, 48);
        button.resize(160, 48);
        const QImage rest = paintAlone(button);
        button.setDown(true);
        // setDown changes the state without emitting pressed(), so the signal is sent by hand
        // before the animation is taken to its end.
        Q_EMIT button.pressed();
        button.finishPressAnimation();
        EXPECT_DOUBLE_EQ(button.pressAmount(), 1.0);
        const QImage pressed = paintAlone(button);
        // The bottom border's middle: one paint under the overall opacity.
        const QPoint probe(80, 47);
        // Dividing by the resting alpha cancels the border's own transparency: 200 at rest and 130
        // pressed give 0.65.
        const double ratio =
            double(pressed.pixelColor(probe).alpha()) / double(rest.pixelColor(probe).alpha());
        if (emphasis == VelumbraButton::Emphasis::affirmative) {
            // Its halo also shrinks: dimmer than the overall opacity alone.
            EXPECT_LT(ratio, VelumbraButton::kPressedOpacity + 0.02);
        } else {
            EXPECT_NEAR(ratio, VelumbraButton::kPressedOpacity, 0.03) << int(emphasis);
        }
    }
    // A primary button has no fill: its centre stays empty apart from the label.
    VelumbraButton primary(QString(), VelumbraButton::Emphasis::primary, 48);
    // The label is empty, so the centre pixel can only show a fill.
    primary.resize(160, 48);
    EXPECT_EQ(paintAlone(primary).pixelColor(80, 24).alpha(), 0);
}

TEST(DesignKit, PulsingDotFadesToThirtyFivePercentOverEightTenthsOfASecond) {
    Dot steady(Velumbra::Semantic::positive, false);
    EXPECT_EQ(steady.animation(), nullptr);
    EXPECT_DOUBLE_EQ(steady.opacity(), 1.0);

    Dot dot(Velumbra::Semantic::positive, true);
    ASSERT_NE(dot.animation(), nullptr);
    // Paused, the animation moves only through setCurrentTime, so each sample is exact however
    // slow the machine is.
    dot.animation()->pause();
    // One cycle fades down for 800 ms and back up by 1600 ms. At 400 ms the opacity is halfway, (1
    // + 0.35) / 2 = 0.675, and 2400 ms is the dim point of the second cycle, which shows that it
    // repeats.
    const struct {
        int ms;
        double opacity;
    } cases[] = {{0, 1.0}, {400, 0.675}, {800, Dot::kDim}, {1600, 1.0}, {2400, Dot::kDim}};
    for (const auto& c : cases) {
        dot.animation()->setCurrentTime(c.ms);
        EXPECT_NEAR(dot.opacity(), c.opacity, 0.01) << c.ms;
        const QImage image = paintAlone(dot);
        EXPECT_NEAR(image.pixelColor(3, 3).alphaF(), c.opacity, 0.03) << c.ms;
    }
}

TEST(DesignKit, TileAndMenuRow) {
    Tile tile(QStringLiteral("gearshape"), 40, Velumbra::Accent::s300);
    EXPECT_EQ(tile.glyphSize(), 18);
    EXPECT_EQ(tile.size(), QSize(40, 40));

    MenuItemButton row(QStringLiteral("power"), QStringLiteral("Sair"));
    row.resize(300, row.sizeHint().height());
    // This height also makes y = 15 the middle of the row for the probes below.
    EXPECT_EQ(row.height(), 30);
    // The far end of the row holds no label: clear at rest, raised when pressed.
    EXPECT_EQ(paintAlone(row).pixelColor(290, 15).alpha(), 0);
    row.setDown(true);
    EXPECT_TRUE(near(paintAlone(row).pixelColor(290, 15), Velumbra::Surface::raised, 2));
}

// A symbol is the icon theme's one-colour drawing in the tint asked for: some
// of its pixels drawn, every drawn one in the tint, and not the stand-in a
// symbol the theme lacks gets.
TEST(DesignKit, SymbolsAreTheThemesDrawingsInTheirTint) {
    const QColor tint(200, 40, 30);
    const QImage standIn = symbolPixmap(QStringLiteral("no.such.symbol"), 16, tint)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    for (const char* symbol : {"gearshape", "folder", "power", "arrow.down.circle"}) {
        SCOPED_TRACE(symbol);
        const QImage image = symbolPixmap(QString::fromLatin1(symbol), 16, tint)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Faint edge pixels are skipped, since colours recovered from a low alpha are too
                // coarse to compare with the tint.
                if (pixel.alpha() < 128)
                    continue;
                ++drawn;
                EXPECT_TRUE(near(pixel, tint, 2)) << x << "," << y;
            }
        }
        // Guards against a blank image, which would pass the tint check: at 16 by 16 pixels, 256 /
        // 10 is 25, so at least 26 must be drawn.
        EXPECT_GT(drawn, image.width() * image.height() / 10);
        EXPECT_NE(image, standIn);
    }
}

// Wrapped texts keep the heights they measured, and measure again after every
// change that moves their lines: each answers what one never measured before
// answers, at widths it was asked about before the change.
TEST(DesignKit, WrappedTextsMeasureAgainAfterEveryChange) {
    const QString longText = QStringLiteral(
        "Encoste o celular ao lado do computador e arraste uma foto até a borda dele: ela "
        "atravessa para a tela do computador.");
    const QString shortText = QStringLiteral("Por aparelho");
    const int widths[] = {60, 140, 300, 600};
    struct Change {
        const char* what;
        std::function<void(QLabel&)> apply;
    };
    // The changes accumulate on one label, so their order matters: "wrapped again" only means
    // something after "one line".
    const Change changes[] = {
        {"text", [&](QLabel& l) { l.setText(longText); }},
        {"font", [](QLabel& l) { l.setFont(Velumbra::Typography::body.qfont()); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(9, 4, 13, 2); }},
        {"indent", [](QLabel& l) { l.setIndent(25); }},
        {"margin", [](QLabel& l) { l.setMargin(7); }},
        {"one line", [](QLabel& l) { l.setWordWrap(false); }},
        {"wrapped again", [](QLabel& l) { l.setWordWrap(true); }},
        {"shorter text", [&](QLabel& l) { l.setText(shortText); }},
    };
    QLabel* label = makeLabel(shortText, Velumbra::Typography::meta, Qt::white);
    std::unique_ptr<QLabel> owner(label);
    label->setWordWrap(true);
    // Measuring before the first change gives the label heights to remember; otherwise a stale one
    // could not show up.
    for (const int width : widths)
        label->heightForWidth(width);
    std::vector<const Change*> done;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(*label);
        done.push_back(&change);
        // The reference label starts from the same text, font and wrapping, then replays the
        // changes so far in order. It is rebuilt each round so that it has no earlier measurement
        // to reuse.
        QLabel fresh(shortText);
        fresh.setTextFormat(Qt::PlainText);
        fresh.setFont(Velumbra::Typography::meta.qfont());
        fresh.setWordWrap(true);
        for (const Change* before : done)
            before->apply(fresh);
        for (const int width : widths)
            EXPECT_EQ(label->heightForWidth(width), fresh.heightForWidth(width)) << width;
    }

    VelumbraSwitch toggle(shortText, Velumbra::Typography::meta, Qt::white);
    for (const int width : widths)
        toggle.heightForWidth(width);
    toggle.setText(longText);
    toggle.setFont(Velumbra::Typography::body.qfont());
    // Built directly with the final text and font, so it has nothing old to forget.
    VelumbraSwitch fresh(longText, Velumbra::Typography::body, Qt::white);
    for (const int width : widths)
        EXPECT_EQ(toggle.heightForWidth(width), fresh.heightForWidth(width)) << width;
    toggle.setContentsMargins(0, 6, 0, 6);
    fresh.setContentsMargins(0, 6, 0, 6);
    for (const int width : widths)
        EXPECT_EQ(toggle.heightForWidth(width), fresh.heightForWidth(width)) << width;
}

TEST(GradientStops, KeepTheirOrderAndPaintSorted) {
    CamadaRadial empty;
    pintar(empty, {});
    EXPECT_TRUE(empty.cores.empty());
    EXPECT_TRUE(empty.posicoes.empty());
    EXPECT_EQ(empty.inicio, QPointF(0.5, 0.5));
    EXPECT_EQ(empty.fim, QPointF(1, 1));
    // QGradient reports black to white, both opaque, when no stops are set, so an empty layer has
    // to supply transparent ones itself.
    for (const auto& stop : empty.gradiente().stops())
        EXPECT_EQ(stop.second.alpha(), 0);

    CamadaRadial layer;
    // Each entry is red, green, blue, alpha and position. The positions are out of order on
    // purpose: the layer keeps 0.8, 0.2, 0.5 while the gradient receives 0.2, 0.5, 0.8, so blue
    // comes first and red last.
    pintar(layer, {{1, 0, 0, 1, 0.8}, {0, 0, 1, 0.5, 0.2}, {0, 1, 0, 1, 0.5}});
    EXPECT_EQ(layer.posicoes, (std::vector<double>{0.8, 0.2, 0.5}));
    EXPECT_EQ(layer.cores[0], QColor(255, 0, 0));
    const QGradientStops sorted = layer.gradiente().stops();
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0].second, QColor::fromRgbF(0, 0, 1, 0.5f));
    EXPECT_DOUBLE_EQ(sorted[2].first, 0.8);
    // The radius is the distance from the centre (0.5, 0.5) to the end (1, 1): the root of 0.25 +
    // 0.25, about 0.707.
    EXPECT_NEAR(layer.gradiente().radius(), std::sqrt(0.5), 1e-9);
}

}  // namespace
}  // namespace quorveline::app
