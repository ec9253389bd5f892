// The settings a program uses and the file each one comes from, for
// `orbin_cli --status` and `--collect`: every key of every layer, the first
// layer holding it winning, as the readers decide. Values that look secret
// are never shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvel::status {

struct settings_layer_t {
  std::string file;  // "config.ini" or "update.ini": what the layer is a layer of
  std::string role;  // "user", "operator", "shipped" or "installation"
  std::string path;
  std::string text;  // the file's content; empty when missing
  // A file the user (or a page) writes: never read for the keys only the
  // operator may set.
  bool user_written = false;
};

struct setting_in_force_t {
  std::string file, section, key, value, role, path;
  // Present in a user's file but only the operator may set it: not used.
  bool ignored = false;
};

// layers in reading order (first wins), per file.
std::vector<setting_in_force_t> settings_in_force(const std::vector<settings_layer_t>& layers);

// Whether a value must not be shown: its key names a password, secret,
// token, cookie, credential, session or private key (a public key is not
// secret), or the value holds a private key.
bool is_secret(std::string_view key, std::string_view value);

// text with the password of every address in it ("scheme://user:password@")
// replaced by "(hidden)".
std::string without_url_passwords(std::string text);

// The value as status prints it: "(hidden)" for a secret, a count for the
// update signing keys (their fingerprints are printed apart), else itself.
std::string shown_value(const setting_in_force_t& setting);

// One line: "<file> [section] key=value (<role> <path>)"; an ignored key
// says why.
std::string describe(const setting_in_force_t& setting);

}  // namespace morvel::status
