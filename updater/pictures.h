// The updater window's pictures, drawn at their sizes: the 610x96 background,
// the 23x15 logo, the 14x14 close button (normal; hover and pressed) and the
// window icon.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace morvel::pictures {

cairo_surface_t* background();        // 610x96, opaque
cairo_surface_t* logo();              // 23x15, with alpha
cairo_surface_t* close_button(bool hot);  // 14x14, with alpha
GdkPixbuf* icon();                    // 48x48

}  // namespace morvel::pictures
