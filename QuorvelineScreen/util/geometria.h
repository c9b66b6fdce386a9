#pragma once

namespace quorveline {

// A point and a rectangle in the desktop's global coordinates (y down).
struct Ponto {
    double x = 0;
    double y = 0;
    friend bool operator==(const Ponto&, const Ponto&) = default;
};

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

}  // namespace quorveline
