/*
 * Computes every path of a layout_t from the installation kind, the installation folder and the
 * user's places, without touching the disk. A portable folder points user settings, state and data
 * into the installation folder. A system installation adds the operator file and uses the XDG
 * folders, leaving each one empty when neither an absolute value nor a home is available. Log and
 * dump folders are derived from the state folder, so they are empty whenever it is.
 */
#include "common/config/layout.h"

namespace morvel {

namespace {

// Empty stays empty so callers can test for it; for example, "/p" becomes "/p/".
std::string folder(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

// An XDG value, or its default below home; empty when neither is usable.
std::string xdg(const std::string& value, const std::string& home, const char* fallback) {
  // For example, the value "config" with home "/home/ann" and fallback ".config/" gives
  // "/home/ann/.config/".
  if (!value.empty() && value.front() == '/') return folder(value);
  if (!home.empty() && home.front() == '/') return folder(home) + fallback;
  return {};
}

}  // namespace

layout_t make_layout(install_kind_t kind, const std::string& install_dir, const user_places_t& user,
                     const std::string& etc_dir) {
  layout_t l;
  l.kind = kind;
  l.install_dir = folder(install_dir);
  l.shipped_ini = l.install_dir + "config/config.ini";
  l.runtime_dir = user.runtime_dir.empty() ? std::string() : folder(user.runtime_dir);
  if (kind == install_kind_t::portable) {
    l.user_ini = l.shipped_ini;
    l.state_dir = l.install_dir;
    l.data_dir = l.install_dir + "config/";
  } else {
    l.operator_ini = folder(etc_dir) + "config.ini";
    const std::string config = xdg(user.xdg_config_home, user.home, ".config/");
    const std::string state = xdg(user.xdg_state_home, user.home, ".local/state/");
    const std::string data = xdg(user.xdg_data_home, user.home, ".local/share/");
    // Without a home there is nowhere of the user's own: nothing is written.
    l.user_ini = config.empty() ? std::string() : config + "orbin/config.ini";
    l.state_dir = state.empty() ? std::string() : state + "orbin/";
    l.data_dir = data.empty() ? std::string() : data + "orbin/";
  }
  l.log_dir = l.state_dir.empty() ? std::string() : l.state_dir + "log/";
  l.dump_dir = l.state_dir.empty() ? std::string() : l.state_dir + "Dump/";
  return l;
}

}  // namespace morvel
