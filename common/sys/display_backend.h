// The display system the GTK programs use: X11 only. In a Wayland session
// they run on XWayland, where key grabs, window-manager messages and the
// XEmbed tray work as on an X11 desktop.
#pragma once

#include "common/log/logger.h"

namespace morvel {

// Whether the session's environment names a Wayland session (arguments as
// getenv hands them out; null when unset).
bool wayland_session(const char* wayland_display, const char* session_type);

// Before gtk_init: GDK may open only an X11 display. Says so in the log once,
// when the session is a Wayland one. The environment is left as it is, so the
// programs this one starts pick their own backend.
void use_x11_backend(const logger::log_func_t& log);

}  // namespace morvel
