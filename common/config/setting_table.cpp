/*
 * Lists every setting the programs read: the file it lives in, its section, its key, the default
 * readers pass and who may set it. find_setting looks entries up in this list.
 * settings_t::operator_only relies on find_setting to decide which keys a page may not write.
 */
#include "common/config/setting_table.h"

#include "common/config/ini.h"

namespace morvel {

namespace {

// Short names so each row of the table fits on one line.
constexpr setter_t op = setter_t::operator_only;
constexpr setter_t pages = setter_t::pages_too;

// One line per setting; docs/configuration.md has one table row for each.
constexpr setting_info_t table[] = {
    {"config.ini", "log", "level", "0", pages},
    // Retention: a page (or a script injected into one) must not be able to
    // erase the logs and dumps by shrinking these.
    {"config.ini", "log", "keep_days", "14", op},
    {"config.ini", "log", "max_size_mb", "200", op},
    {"config.ini", "log", "max_dumps", "20", op},
    {"config.ini", "app", "single", "1", pages},
    {"config.ini", "config", "url", "<the page server's main page>", op},
    {"config.ini", "config", "mode", "", op},
    {"config.ini", "config", "lock", "on", pages},
    {"config.ini", "config", "gid", "", pages},
    {"config.ini", "biz", "activity_id", "", pages},
    {"config.ini", "web", "enable_f5", "off", pages},
    {"config.ini", "web", "scale", "off", pages},
    {"config.ini", "web", "debug", "off", op},
    {"config.ini", "web", "wnd_pop", "off", pages},
    {"config.ini", "web", "trusted_origins", "", op},
    {"config.ini", "web", "cors_origins", "", op},
    {"config.ini", "update", "server", "", op},
    {"update.ini", "update", "url", "<server>/update/orbin/clients/latest.xml", op},
    {"update.ini", "update", "self_url", "<server>/update/orbin/clients/update.xml", op},
    {"update.ini", "update", "path", "<the installation folder>", op},
    {"update.ini", "update", "exe", "orbin_cli", op},
    {"update.ini", "update", "public_key", "", op},
    {"update.ini", "update", "site", "https://www.orbin.example/", op},
    {"update.ini", "update", "start_wait", "10", op},
    {"version.ini", "config", "version", "", op},
};

}  // namespace

// Hands out a view of the constant table. It stays valid for the life of the program.
std::span<const setting_info_t> setting_table() { return table; }

// Linear search, where the file name must match exactly but section and key are compared as ini
// names. The settings tests show " Web " and "CORS_origins" finding [web] cors_origins. Null means
// the key is unlisted, and operator_only then lets pages set it unless its section is [update].
const setting_info_t* find_setting(std::string_view file, std::string_view section, std::string_view key) {
  for (const setting_info_t& s : table) {
    if (s.file == file && ini_same_name(s.section, section) && ini_same_name(s.key, key)) return &s;
  }
  return nullptr;
}

}  // namespace morvel
