#pragma once

// Rectangles and points in global desktop coordinates, shared by the display
// rules, the bounds cache and the touch injector.

namespace quorveline {

struct Retangulo {
    double x = 0;
    double y = 0;
    double largura = 0;
    double altura = 0;
    double maxX() const { return x + largura; }
    double maxY() const { return y + altura; }
    bool vazio() const { return x == 0 && y == 0 && largura == 0 && altura == 0; }
    bool contem(double px, double py) const {
        return px >= x && px < maxX() && py >= y && py < maxY();
    }
    friend bool operator==(const Retangulo&, const Retangulo&) = default;
};

struct Ponto {
    double x = 0;
    double y = 0;
    friend bool operator==(const Ponto&, const Ponto&) = default;
};

}  // namespace quorveline
