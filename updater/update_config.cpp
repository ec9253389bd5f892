/*
 * Answers the updater's settings questions by reading ini files on every call, so an edit counts
 * without a restart. read() is the one path to disk: it tries the settings folder's copy of a
 * file, then the installation's copy, and falls back to the caller's default. The getters derive
 * those defaults from the client's server list and netbar mode, so one getter may read several
 * files.
 */
#include "updater/update_config.h"

#include <filesystem>

#include "common/config/ini.h"
#include "common/config/install_kind.h"
#include "common/config/paths.h"
#include "common/config/program_names.h"
#include "common/config/whole_file.h"
#include "updater/mirrors.h"

namespace morvel {

update_config_t::update_config_t(std::string folder) : folder_(std::move(folder)) {}

update_config_t::update_config_t(std::string folder, std::string settings_dir)
    : folder_(std::move(folder)), settings_dir_(std::move(settings_dir)) {}

update_config_t update_config_t::of_installation(const std::string& folder) {
  // Only a system installation gets a settings folder; any other kind reads its own files alone.
  if (install_kind_of(folder) == install_kind_t::system) return update_config_t(folder, system_etc_dir);
  return update_config_t(folder);
}

std::string update_config_t::update_ini_name() const {
  return settings_dir_.empty() ? std::string(update_ini) : join_path(settings_dir_, "update.ini");
}

std::string update_config_t::read(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& def) const {
  std::string layers[2];
  if (!settings_dir_.empty()) layers[0] = join_path(settings_dir_, std::filesystem::path(file).filename().string());
  layers[1] = join_path(folder_, file);
  for (const auto& path : layers) {
    if (path.empty()) continue;
    std::string text;
    if (!read_whole_file(path, text)) continue;
    // A missing file or absent key falls through to the next layer, but a key present with an
    // empty value ends the search.
    if (auto value = ini_find_value(text, section, key)) return *value;
  }
  return def;
}

bool update_config_t::netbar_mode() const { return read(client_config_ini, "config", "mode", "") == "nb"; }

std::vector<std::string> update_config_t::servers() const {
  return parse_servers(read(client_config_ini, "update", "server", ""));
}

std::string update_config_t::server() const {
  const auto all = servers();
  return all.empty() ? std::string() : all.front();
}

std::string update_config_t::client_manifest_url() const {
  const std::string base = server();
  // Without a server there is no default address.
  const auto def = [&](const char* path) { return base.empty() ? std::string() : base + path; };
  std::string url = read(update_ini, "update", "url", def(client_manifest_path));
  // A configured url wins in both modes.
  if (netbar_mode()) url = read(update_ini, "update", "url", def(netbar_manifest_path));
  return url;
}

std::string update_config_t::self_manifest_url() const {
  const std::string base = server();
  return read(update_ini, "update", "self_url", base.empty() ? std::string() : base + self_manifest_path);
}

std::string update_config_t::client_program_path() const {
  std::string path = read(update_ini, "update", "path", folder_);
  // A relative folder lies below the installation folder, never the current one.
  if (path.empty() || path.front() != '/') path = join_path(folder_, path);
  const std::string exe = read(update_ini, "update", "exe", program_names::client);
  return join_path(path, exe);
}

std::string update_config_t::public_keys() const { return read(update_ini, "update", "public_key", ""); }

std::optional<std::chrono::seconds> parse_start_wait(const std::string& text) {
  // Four digits at most keeps stoi far from overflow, and the digit check turns away signs and
  // decimals such as -1 or 2.5.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::chrono::seconds value{std::stoi(text)};
  // 3601 passes the digit check but is over the limit.
  if (value > max_start_wait) return std::nullopt;
  return value;
}

std::chrono::seconds update_config_t::start_wait() const {
  return parse_start_wait(read(update_ini, "update", "start_wait", "")).value_or(default_start_wait);
}

std::string update_config_t::website() const { return read(update_ini, "update", "site", default_website); }

}  // namespace morvel
