/*
 * True when WAYLAND_DISPLAY is non-empty or XDG_SESSION_TYPE is exactly "wayland"; null and empty
 * values count as unset.
 */
#include "common/sys/display_backend.h"

#include <string_view>

namespace morvel {

bool wayland_session(const char* wayland_display, const char* session_type) {
  return (wayland_display && *wayland_display) || (session_type && std::string_view(session_type) == "wayland");
}

}  // namespace morvel
