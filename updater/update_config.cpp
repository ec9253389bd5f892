#include "updater/update_config.h"

#include "common/config/ini.h"
#include "common/config/paths.h"
#include "common/config/program_names.h"
#include "updater/mirrors.h"

namespace morvel {

update_config_t::update_config_t(std::string folder) : folder_(std::move(folder)) {}

std::string update_config_t::read(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& def) const {
  return ini_read_file(join_path(folder_, file), section, key, def);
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

std::string update_config_t::website() const { return read(update_ini, "update", "site", default_website); }

}  // namespace morvel
