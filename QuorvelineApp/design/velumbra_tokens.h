#pragma once

#include <QColor>
#include <QFont>

namespace quorveline::app {

// One colour of the palette: sRGB components exactly as the design stores them,
// always opaque. A view that wants a translucent variant applies its own alpha.
struct VelumbraColor {
    double red;
    double green;
    double blue;

    QColor qcolor() const { return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f); }
    // The colour at an opacity, for the few places that draw translucently.
    QColor qcolor(double opacity) const {
        return QColor::fromRgbF(float(red), float(green), float(blue), float(opacity));
    }
    operator QColor() const { return qcolor(); }
    constexpr bool operator==(const VelumbraColor&) const = default;
};

// The system font at a size in device-independent pixels and a weight. Half
// sizes (13.5) survive: the size goes through the screen's logical DPI.
struct VelumbraFont {
    double size;
    QFont::Weight weight;

    QFont qfont() const;
    operator QFont() const { return qfont(); }
    constexpr bool operator==(const VelumbraFont&) const = default;
};

// The application's one dark design system. Views name a token by its full
// path (Velumbra::Text::secondary); measures are device-independent pixels.
namespace Velumbra {

namespace Neutral {
inline constexpr VelumbraColor s100{0.9529, 0.9608, 0.9961};
inline constexpr VelumbraColor s200{0.8941, 0.9059, 0.9608};
inline constexpr VelumbraColor s300{0.8118, 0.8275, 0.898};
inline constexpr VelumbraColor s400{0.698, 0.7137, 0.7922};
inline constexpr VelumbraColor s500{0.5765, 0.5922, 0.6706};
inline constexpr VelumbraColor s600{0.4588, 0.4745, 0.549};
inline constexpr VelumbraColor s700{0.349, 0.3647, 0.4235};
inline constexpr VelumbraColor s800{0.2471, 0.2588, 0.302};
inline constexpr VelumbraColor s900{0.1608, 0.1686, 0.1922};
}  // namespace Neutral

namespace Accent {
inline constexpr VelumbraColor s100{0.9608, 0.9569, 1.0};
inline constexpr VelumbraColor s200{0.9059, 0.898, 0.9961};
inline constexpr VelumbraColor s300{0.8235, 0.8078, 0.9922};
inline constexpr VelumbraColor s400{0.7098, 0.6706, 0.9882};
inline constexpr VelumbraColor s500{0.5882, 0.5412, 0.8784};
inline constexpr VelumbraColor s600{0.4745, 0.4235, 0.749};
inline constexpr VelumbraColor s700{0.3647, 0.3216, 0.5804};
inline constexpr VelumbraColor s800{0.2588, 0.2275, 0.4157};
inline constexpr VelumbraColor s900{0.1686, 0.1529, 0.2549};
}  // namespace Accent

namespace Surface {
inline constexpr VelumbraColor scrim{0.0471, 0.051, 0.0784};
inline constexpr VelumbraColor background{0.0863, 0.0941, 0.149};
inline constexpr VelumbraColor tabBar{0.102, 0.1098, 0.1569};
inline constexpr VelumbraColor raised{0.1059, 0.1137, 0.1686};
inline constexpr VelumbraColor surface{0.1373, 0.1451, 0.1961};
}  // namespace Surface

namespace Semantic {
inline constexpr VelumbraColor positive{0.4941, 0.8784, 0.6588};
inline constexpr VelumbraColor negative{0.8784, 0.5412, 0.5412};
inline constexpr VelumbraColor warning{0.8784, 0.6431, 0.5412};
inline constexpr VelumbraColor warningSurface{0.1647, 0.1294, 0.1882};
}  // namespace Semantic

// Separate names from the neutral ramp although three share its values: a view
// names the role, and the roles may part later.
namespace Text {
inline constexpr VelumbraColor primary{0.9137, 0.9137, 0.9294};
inline constexpr VelumbraColor secondary{0.698, 0.7137, 0.7922};
inline constexpr VelumbraColor tertiary{0.5765, 0.5922, 0.6706};
inline constexpr VelumbraColor faint{0.4588, 0.4745, 0.549};
}  // namespace Text

// A grid of 2.8: each token is 2.8 times the number in its name.
namespace Space {
inline constexpr double s1 = 2.8;
inline constexpr double s2 = 5.6;
inline constexpr double s3 = 8.4;
inline constexpr double s4 = 11.2;
inline constexpr double s6 = 16.8;
inline constexpr double s8 = 22.4;
}  // namespace Space

namespace Radius {
inline constexpr double sm = 4;
inline constexpr double md = 8;
inline constexpr double lg = 14;
inline constexpr double icon = 12;
inline constexpr double sheet = 26;
inline constexpr double pill = 99;
}  // namespace Radius

// The least height of the area that answers a click.
namespace Touch {
inline constexpr double primaryButton = 52;
inline constexpr double secondaryButton = 48;
inline constexpr double listRow = 44;
inline constexpr double chip = 44;
inline constexpr double tab = 52;
}  // namespace Touch

// The drawn height of a control whose hit area may be taller.
namespace VisualHeight {
inline constexpr double chip = 34;
inline constexpr double selectionDot = 22;
inline constexpr double switchTrack = 26;
}  // namespace VisualHeight

namespace Typography {
inline constexpr VelumbraFont screenTitle{22, QFont::Medium};
inline constexpr VelumbraFont cardTitle{15, QFont::Medium};
inline constexpr VelumbraFont body{13.5, QFont::Normal};
inline constexpr VelumbraFont meta{11.5, QFont::Normal};
inline constexpr VelumbraFont sectionLabel{10.5, QFont::Normal};
inline constexpr VelumbraFont display{46, QFont::Light};
inline constexpr VelumbraFont code{34, QFont::Medium};
}  // namespace Typography

// Durations in seconds; the curve is chosen where an animation is made.
namespace Motion {
inline constexpr double navigation = 0.22;
inline constexpr double scan = 2.4;
inline constexpr double pairingWave = 2.8;
inline constexpr double pulse = 2.0;
inline constexpr double livePulse = 1.6;
}  // namespace Motion

}  // namespace Velumbra

// Milliseconds of a motion token, for Qt's animations.
constexpr int velumbraMs(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

// A font at a pixel size given in device-independent pixels, any design.
QFont velumbraFontAt(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

}  // namespace quorveline::app
