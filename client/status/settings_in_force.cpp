/*
 * Lists the settings in force from layers given in precedence order, and renders them for display
 * with secrets hidden. is_secret, without_url_passwords and shown_value decide what of a value may
 * be shown, and describe joins these into one line per setting.
 */
#include "client/status/settings_in_force.h"

#include <set>

#include "common/config/ini.h"
#include "common/config/settings.h"

namespace morvel::status {

namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_signing_keys(std::string_view section, std::string_view key) {
  return folded(section) == "update" && folded(key) == "public_key";
}

}  // namespace

std::vector<setting_in_force_t> settings_in_force(const std::vector<settings_layer_t>& layers) {
  std::vector<setting_in_force_t> out;
  std::set<std::string> taken;  // file, section and key, folded
  for (const settings_layer_t& layer : layers) {
    for (const ini_entry_t& e : ini_entries(layer.text)) {
      setting_in_force_t s{layer.file, e.section, e.key, e.value, layer.role, layer.path};
      // An operator-only key in a user-written layer is listed as ignored and does not take the
      // key, so a later layer can still supply it.
      if (layer.user_written && settings_t::operator_only(e.section, e.key)) {
        s.ignored = true;
        out.push_back(std::move(s));
        continue;
      }
      // The first layer to set a given file, section and key wins, compared case-insensitively.
      // For example, UPDATE/Url after update/url in the same file is dropped.
      if (taken.insert(layer.file + '\n' + folded(e.section) + '\n' + folded(e.key)).second) out.push_back(std::move(s));
    }
  }
  return out;
}

bool is_secret(std::string_view key, std::string_view value) {
  if (value.find("PRIVATE KEY") != std::string_view::npos) return true;
  const std::string k = folded(key);
  if (k == "public_key") return false;
  for (const char* word : {"pass", "pwd", "secret", "token", "cookie", "credential", "session", "private", "auth"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  // Any key ending in key counts as secret, so api_key and hotkey do, while public_key was let
  // through above.
  return k.size() >= 3 && k.compare(k.size() - 3, 3, "key") == 0;
}

std::string without_url_passwords(std::string text) {
  for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    const std::size_t end = text.find_first_of("/?#, \t", start);
    const std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) continue;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) continue;
    text.replace(colon + 1, at - colon - 1, "(hidden)");
  }
  return text;
}

std::string shown_value(const setting_in_force_t& s) {
  if (is_signing_keys(s.section, s.key)) {
    std::size_t keys = 0;
    bool in_key = false;
    for (char c : s.value) {
      // Counts runs of characters between commas, spaces and tabs, so "k1, k2" gives 2 keys.
      const bool part = c != ',' && c != ' ' && c != '\t';
      if (part && !in_key) ++keys;
      in_key = part;
    }
    return "(" + std::to_string(keys) + (keys == 1 ? " key" : " keys") + ", see update.key)";
  }
  if (is_secret(s.key, s.value)) return "(hidden)";
  return without_url_passwords(s.value);
}

std::string describe(const setting_in_force_t& s) {
  std::string line = s.file + " [" + s.section + "] " + s.key + "=" + shown_value(s) + " (" + s.role + " " + s.path;
  if (s.ignored) line += "; not used: only the operator may set it";
  return line + ")";
}

}  // namespace morvel::status
