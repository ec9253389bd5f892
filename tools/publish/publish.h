// Publishing a folder for the updater: every file below it becomes a manifest
// entry "%root%\<path>" with its CRC-32 and a URL below a base address, and a
// copy of the file is laid out where that URL points. With a private key the
// manifest is signed: a SHA-256 per file, a version and an expiry on the
// root, and a detached signature <manifest>.sig beside it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvel::publish {

struct options_t {
  std::filesystem::path folder;   // what the installation should hold
  std::filesystem::path out_dir;  // the web root to serve
  std::string base_url;           // the address out_dir is served at, e.g. https://127.0.0.1:8443
  std::string manifest = "update/orbin/clients/latest.xml";  // below out_dir
  std::string files = "files";    // folder of the copies below out_dir
  // A live installation's own data (config/, log/, Dump/, UpdateTemp/,
  // *.~tmp) is left out unless this is set.
  bool include_private = false;
  std::filesystem::path key_file;  // Ed25519 private key (PEM); empty: unsigned
  // The publication's version; default: the published manifest's plus one (1 for the first).
  std::optional<std::uint64_t> version;
  std::optional<std::time_t> expires;  // default: 7 days from now
};

inline constexpr const char* private_key_file = "update.key";
inline constexpr const char* public_key_file = "update.pub";

// Writes <dir>/update.key (mode 0600) and <dir>/update.pub; returns the
// public key. Refuses to overwrite an existing key.
std::string write_key_pair(const std::filesystem::path& dir);

// Whether a path below the published folder is an installation's own data.
bool private_path(const std::filesystem::path& relative);

// Writes the copies, then replaces the manifest (and its signature) each by
// a rename, so a fetch meanwhile reads the old one or the new one whole;
// returns the manifest's text. Raises std::filesystem::filesystem_error when
// a file cannot be read or written, std::runtime_error for a bad key.
std::string publish_folder(const options_t& options);

// Text safe inside a double-quoted XML attribute.
std::string xml_attr(const std::string& text);

// A path's bytes made safe for a URL path (unreserved characters and '/' kept).
std::string url_path(const std::string& path);

}  // namespace morvel::publish
