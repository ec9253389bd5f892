#include "client/status/status_report.h"

#include <sstream>

#include "client/status/settings_in_force.h"
#include "client/status/status_files.h"
#include "common/config/build_info.h"
#include "common/config/program_names.h"
#include "common/config/settings.h"
#include "common/config/version.h"
#include "common/config/whole_file.h"
#include "common/sign/signature.h"
#include "updater/last_run.h"
#include "updater/manifest_trust.h"
#include "updater/update_config.h"

namespace morvel::status {

namespace {

constexpr const char* capture_helper = "orbin_capture";
constexpr const char* service_program = "update_service";

file_state_t read_small(const std::string& path, std::string& out) {
  return read_small_file(path, out, settings_t::max_file_bytes);
}

std::string program_version(const std::string& path) {
  return file_exists(path) ? file_version(path) : "not installed";
}

std::string usage_text(const std::string& folder) {
  if (folder.empty()) return "none (no home folder)";
  const folder_usage_t u = folder_usage(folder);
  switch (u.state) {
    case file_state_t::missing:
      return folder + " (not made yet)";
    case file_state_t::unreadable:
      return folder + " (not readable as this user)";
    case file_state_t::read:
      break;
  }
  return folder + " (" + std::to_string(u.files) + " files, " + std::to_string(u.bytes) + " bytes)";
}

}  // namespace

status_places_t current_places(const layout_t& layout) {
  status_places_t p;
  p.layout = layout;
  if (layout.kind == install_kind_t::system) {
    p.etc_dir = system_etc_dir;
    p.update_state_dir = service_state_dir;
    p.service_log_dir = service_log_dir;
  } else {
    p.update_state_dir = layout.install_dir + "config/";
  }
  return p;
}

std::vector<settings_layer_t> settings_layers(const status_places_t& places) {
  const layout_t& l = places.layout;
  std::vector<settings_layer_t> layers;
  const auto add = [&](const char* file, const char* role, const std::string& path, bool user_written) {
    if (path.empty()) return;
    settings_layer_t layer{file, role, path, {}, user_written};
    read_small(path, layer.text);
    layers.push_back(std::move(layer));
  };
  if (l.kind == install_kind_t::system) {
    add("config.ini", "user", l.user_ini, true);
    add("config.ini", "operator", l.operator_ini, false);
    add("config.ini", "shipped", l.shipped_ini, false);
    add("update.ini", "operator", places.etc_dir + "update.ini", false);
    add("update.ini", "shipped", l.install_dir + update_ini, false);
  } else {
    add("config.ini", "installation", l.shipped_ini, false);
    add("update.ini", "installation", l.install_dir + update_ini, false);
  }
  return layers;
}

std::vector<status_line_t> gather_status(const status_places_t& places, const status_probes_t& probes) {
  const layout_t& l = places.layout;
  std::vector<status_line_t> out;
  const auto line = [&](std::string key, std::string value) { out.push_back({std::move(key), std::move(value)}); };

  line("version.orbin_cli", app_version() + " (commit " + build_commit() + ")");
  line("version.update", program_version(l.install_dir + program_names::updater));
  if (l.kind == install_kind_t::system) line("version.update_service", program_version(l.install_dir + service_program));
  line("version.orbin_capture", program_version(l.install_dir + capture_helper));
  line("installation.kind", l.kind == install_kind_t::system ? "system" : "portable");
  line("installation.folder", l.install_dir);
  line("user", user_description());

  for (const setting_in_force_t& s : settings_in_force(settings_layers(places))) {
    line(s.ignored ? "setting.ignored" : "setting", describe(s));
  }

  const update_config_t config = l.kind == install_kind_t::system ? update_config_t(l.install_dir, places.etc_dir)
                                                                  : update_config_t(l.install_dir);
  const auto servers = config.servers();
  if (servers.empty()) line("update.server", "none");
  for (const std::string& server : servers) line("update.server", without_url_passwords(server));
  const auto address = [](const std::string& url) { return url.empty() ? std::string("none") : without_url_passwords(url); };
  line("update.manifest", address(config.client_manifest_url()));
  line("update.self_manifest", address(config.self_manifest_url()));
  const std::string keys = config.public_keys();
  if (keys.empty()) {
    line("update.signing", "unsigned (no [update] public_key in " + config.update_ini_name() + ")");
  } else if (const auto parsed = sign::parse_public_keys(keys)) {
    line("update.signing", "required (" + config.update_ini_name() + ")");
    for (const std::string& key : *parsed) {
      sign::sha256_t sum;
      sum.update(key.data(), key.size());
      line("update.key", "SHA256:" + sum.final_hex());
    }
  } else {
    line("update.signing", "broken: [update] public_key in " + config.update_ini_name() +
                               " is not a list of base64 Ed25519 keys (every update is refused)");
  }

  std::string text;
  switch (read_small(places.update_state_dir + last_run_file, text)) {
    case file_state_t::missing:
      line("update.last_run", "none recorded");
      break;
    case file_state_t::unreadable:
      line("update.last_run", "not readable as this user");
      break;
    case file_state_t::read:
      if (const auto run = parse_last_run(text)) {
        line("update.last_run", describe_last_run(*run));
      } else {
        line("update.last_run", "unreadable record");
      }
      break;
  }
  const std::string state = places.update_state_dir + "update.state";
  switch (read_small(state, text)) {
    case file_state_t::missing:
      line("update.accepted", "none");
      break;
    case file_state_t::unreadable:
      line("update.accepted", "not readable as this user");
      break;
    case file_state_t::read: {
      std::istringstream in(text);
      bool any = false;
      for (std::string entry; std::getline(in, entry);) {
        const std::size_t space = entry.find(' ');
        if (space == std::string::npos || !parse_version(entry.substr(0, space))) continue;
        line("update.accepted", without_url_passwords(entry));
        any = true;
      }
      if (!any) line("update.accepted", "none");
      break;
    }
  }

  const std::string helper = l.install_dir + capture_helper;
  line("capture", probes.capture ? probes.capture(helper) : "not checked");
  line("sandbox", probes.sandbox ? probes.sandbox() : "not checked");

  line("folder.log", usage_text(l.log_dir));
  line("folder.dumps", usage_text(l.dump_dir));
  if (!places.service_log_dir.empty()) line("folder.service_log", usage_text(places.service_log_dir));
  return out;
}

std::string format_status(const std::vector<status_line_t>& lines) {
  std::string out;
  for (const status_line_t& l : lines) {
    std::string value = l.value;
    for (char& c : value) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) c = '?';
    }
    out += l.key + ": " + value + "\n";
  }
  return out;
}

}  // namespace morvel::status
