/*
 * Restricts GDK to X11 before GTK starts, and logs one warning naming DISPLAY when the environment
 * reports a Wayland session.
 */
#include <gdk/gdk.h>

#include <cstdlib>
#include <string>

#include "common/sys/display_backend.h"

namespace morvel {

void use_x11_backend(const logger::log_func_t& log) {
  // Set before the check, so GDK is limited to X11 in every session, not only in Wayland ones.
  gdk_set_allowed_backends("x11");
  if (!wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) return;
  const char* display = std::getenv("DISPLAY");
  log(logger::level_t::warning, std::string("wayland session: GTK uses X11 through XWayland [DISPLAY=") +
                                    (display ? display : "") + "]");
}

}  // namespace morvel
