/*
 * Paints the placeholder picture straight into the caller's memory by wrapping it in a cairo
 * surface. Measures come from the height and the centre, so a wider picture only gains margin.
 * Later shapes cover earlier ones, and the wave helper strokes with whatever colour and line width
 * are current.
 */
#include "QuorvelineCamera/quadro_de_espera.h"

#include <cairo.h>

#include <cmath>

namespace quorveline::camera {

namespace {

void cinza(cairo_t* cr, double nivel, double alfa) {
    cairo_set_source_rgba(cr, nivel, nivel, nivel, alfa);
}

void ondas(cairo_t* cr, double cx, double cy, double raio) {
    // Each arc on its own, the short way across angle 0 and across angle π.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, raio, -M_PI / 7, M_PI / 7);
    cairo_stroke(cr);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, raio, 6 * M_PI / 7, 8 * M_PI / 7);
    cairo_stroke(cr);
}

}  // namespace

void QuadroDeEspera::desenhar(std::uint8_t* pixels, int largura, int altura, int stride) {
    if (pixels == nullptr)
        return;
    cairo_surface_t* sup =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, largura, altura, stride);
    // Cairo reports a bad size or stride through the status, not a null pointer.
    if (cairo_surface_status(sup) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(sup);
        return;
    }
    cairo_t* cr = cairo_create(sup);
    const double w = largura;
    const double h = altura;
    // The drawing is laid out with y upwards from the lower-left corner.
    cairo_translate(cr, 0, h);
    // With y flipped, angles grow counter-clockwise on screen, so π/2 points up.
    cairo_scale(cr, 1, -1);

    cairo_set_source_rgba(cr, 0.07, 0.07, 0.10, 1);
    cairo_paint(cr);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 0.008 * h);

    const double cx = w / 2;
    const double cy = h / 2;
    const double pw = 0.24 * h;
    const double ph = 0.44 * h;
    const double r = 0.16 * pw;
    const double x0 = cx - pw / 2;
    const double y0 = cy - ph / 2;
    // Cairo joins each arc to the last with a straight line, which draws the sides; at height 720
    // the body is 172.8 by 316.8.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x0 + pw - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x0 + pw - r, y0 + ph - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y0 + ph - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cinza(cr, 0.85, 1);
    cairo_stroke(cr);

    const double topo = y0 + ph;
    cairo_new_path(cr);
    cairo_arc(cr, cx, topo - 0.08 * ph, 0.05 * pw, 0, 2 * M_PI);
    cairo_fill(cr);

    const double anel = 0.22 * pw;
    cairo_set_source_rgba(cr, 0.56, 0.52, 0.96, 1);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, anel, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, 0.4 * anel, 0, 2 * M_PI);
    cairo_fill(cr);

    cinza(cr, 0.55, 0.9);
    // This radius is about 0.185 of the height, the body's half width 0.12, so the waves stay
    // outside the outline.
    ondas(cr, cx, cy, 0.42 * ph);
    cinza(cr, 0.55, 0.5);
    ondas(cr, cx, cy, 0.56 * ph);

    cairo_destroy(cr);
    // Pending drawing must reach the pixels before the caller reads them.
    cairo_surface_flush(sup);
    cairo_surface_destroy(sup);
}

}  // namespace quorveline::camera
