// The updater's settings: config/update.ini below its folder, with defaults
// derived from the client's [update] server and its netbar mode. In a system
// installation the operator's files in the settings folder (/etc/orbin) are
// read over the installation's own, and a user's files never are: each key
// comes from the first file that holds it. Every value is read when it is
// needed, whole (keys and addresses may be long).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace morvel {

inline constexpr const char* update_ini = "config/update.ini";

inline constexpr const char* self_manifest_path = "/update/orbin/clients/update.xml";
inline constexpr const char* client_manifest_path = "/update/orbin/clients/latest.xml";
inline constexpr const char* netbar_manifest_path = "/update/orbin/clients/nblatest.xml";

// Where the window's link sends the user after a failure, unless
// [update] site says otherwise.
inline constexpr const char* default_website = "https://www.orbin.example/";

// How long the network may hold a start-up run while the client could start
// as it is, unless [update] start_wait says otherwise.
inline constexpr std::chrono::seconds default_start_wait{10};
inline constexpr std::chrono::seconds max_start_wait{3600};

// A start_wait value: whole seconds from 0 to max_start_wait; none otherwise.
std::optional<std::chrono::seconds> parse_start_wait(const std::string& text);

// Reads ini values relative to one installation folder.
class update_config_t {
 public:
  // A portable folder's settings; folder ends in '/'.
  explicit update_config_t(std::string folder);
  // A system installation's: settings_dir (ending in '/') over folder.
  update_config_t(std::string folder, std::string settings_dir);
  // The settings of the installation at folder, as its kind says.
  static update_config_t of_installation(const std::string& folder);

  // [config] mode of the client's settings is exactly "nb".
  bool netbar_mode() const;
  // [update] server of the client's settings: one or more servers (scheme
  // and host) holding the same publication, comma-separated, trailing '/'
  // removed; the first is asked first.
  std::vector<std::string> servers() const;
  // The first of servers(); empty when none.
  std::string server() const;
  // [update] url, defaulting to latest.xml, or nblatest.xml in netbar mode;
  // empty when neither it nor a server is configured.
  std::string client_manifest_url() const;
  // [update] self_url, defaulting to update.xml; empty like client_manifest_url.
  std::string self_manifest_url() const;
  // [update] path (default: the folder) joined with [update] exe (default: the client).
  std::string client_program_path() const;
  // [update] public_key: base64 Ed25519 keys, comma-separated; empty when
  // updates are unsigned.
  std::string public_keys() const;
  // [update] start_wait: whole seconds, 0 for no bound; a value that is not
  // a number from 0 to max_start_wait gives the default.
  std::chrono::seconds start_wait() const;
  // [update] site, the address the failure link opens.
  std::string website() const;

  const std::string& folder() const { return folder_; }
  // Where the key and the addresses are set, for messages ("config/update.ini"
  // or "/etc/orbin/update.ini").
  std::string update_ini_name() const;

 private:
  // file is relative to the installation ("config/update.ini"); the settings
  // folder holds the same name without "config/".
  std::string read(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& def) const;
  std::string folder_;
  std::string settings_dir_;  // empty in a portable folder
};

}  // namespace morvel
