/*
 * Draws the window's pictures with cairo, each on a fresh image surface, and the caller owns the
 * returned surface or pixbuf. rounded and draw_mark are shared, so the logo and the icon show the
 * same mark at different sizes.
 */
#include "updater/pictures.h"

#include <gdk/gdk.h>

#include <cmath>

namespace morvel::pictures {

namespace {

// Four quarter arcs run clockwise from the top right, and cairo joins them with straight edges
// into a rounded rectangle.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The mark: a ring with a short bar, in the bar's fill colour.
void draw_mark(cairo_t* cr, double w, double h) {
  // Every size scales with h, so the mark keeps its proportions at 23x15 and at 36x20.
  const double r = h * 0.36;
  cairo_set_line_width(cr, h * 0.16);
  cairo_set_source_rgb(cr, 1 / 255.0, 254 / 255.0, 236 / 255.0);
  cairo_arc(cr, r + h * 0.12, h / 2, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  // The bar runs from 2r + 0.36h to w - 0.08h; at 23x15 r is 5.4, so it spans x 16.2 to 21.8,
  // clear of the ring.
  rounded(cr, 2 * r + h * 0.36, h * 0.38, w - (2 * r + h * 0.44), h * 0.24, h * 0.1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  // The white dot at the ring's centre is drawn last so it lies over the ring colour.
  cairo_arc(cr, r + h * 0.12, h / 2, r * 0.35, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

cairo_surface_t* background() {
  // RGB24 has no alpha; the gradient paint covers every pixel, so the picture is opaque.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 610, 96);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, 96);
  cairo_pattern_add_color_stop_rgb(g, 0, 30 / 255.0, 36 / 255.0, 64 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, 12 / 255.0, 14 / 255.0, 27 / 255.0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  // Soft light streaks on the right.
  for (int i = 0; i < 4; ++i) {
    cairo_set_source_rgba(cr, 1 / 255.0, 254 / 255.0, 236 / 255.0, 0.05 + 0.02 * i);
    cairo_move_to(cr, 470 + i * 34, 96);
    cairo_line_to(cr, 530 + i * 34, 0);
    cairo_line_to(cr, 546 + i * 34, 0);
    cairo_line_to(cr, 486 + i * 34, 96);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 52 / 255.0, 62 / 255.0, 98 / 255.0);
  cairo_set_line_width(cr, 1);
  // The 0.5 offsets centre the 1 px line on pixel rows and columns, so the border covers whole
  // pixels instead of spreading over two.
  cairo_rectangle(cr, 0.5, 0.5, 609, 95);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Flushing finishes pending drawing before the pixels are handed out.
  cairo_surface_flush(s);
  return s;
}

cairo_surface_t* logo() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 23, 15);
  cairo_t* cr = cairo_create(s);
  draw_mark(cr, 23, 15);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

cairo_surface_t* close_button(bool hot) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 14, 14);
  cairo_t* cr = cairo_create(s);
  if (hot) {
    cairo_set_source_rgba(cr, 232 / 255.0, 72 / 255.0, 85 / 255.0, 0.95);
    // A radius-7 circle centred at 7,7 fills the whole 14x14 surface.
    cairo_arc(cr, 7, 7, 7, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
  } else {
    cairo_set_source_rgb(cr, 190 / 255.0, 196 / 255.0, 214 / 255.0);
  }
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The two diagonals from 4 to 10 cross at the centre, 7,7.
  cairo_move_to(cr, 4, 4);
  cairo_line_to(cr, 10, 10);
  cairo_move_to(cr, 10, 4);
  cairo_line_to(cr, 4, 10);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

GdkPixbuf* icon() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 15 / 255.0, 18 / 255.0, 33 / 255.0);
  rounded(cr, 0, 0, 48, 48, 9);
  cairo_fill(cr);
  // Shifting by 6,14 centres the 36x20 mark: 6 + 36 + 6 and 14 + 20 + 14 both make 48.
  cairo_translate(cr, 6, 14);
  draw_mark(cr, 36, 20);
  cairo_destroy(cr);
  // The pixbuf holds its own pixels, so the surface is destroyed right after.
  GdkPixbuf* p = gdk_pixbuf_get_from_surface(s, 0, 0, 48, 48);
  cairo_surface_destroy(s);
  return p;
}

}  // namespace morvel::pictures
