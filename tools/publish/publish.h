// Publishing a folder for the updater: every file below it becomes a manifest
// entry "%root%\<path>" with its CRC-32, SHA-256 and a URL below a base
// address, and a copy of the file is laid out where that URL points: at an
// address named by its content (files/<sha256>/<name>), written once and
// never overwritten, so a reader or a cache holding an older manifest still
// finds that manifest's files. With private keys the manifest is signed: its
// purpose, a version and an expiry on the root, and <manifest>.sig beside it
// holding one signature per key, a line each.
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
  std::string files = "files";    // folder of the content-addressed copies below out_dir
  // A live installation's own data (config/, log/, Dump/, UpdateTemp/,
  // *.~tmp) is left out unless this is set.
  bool include_private = false;
  // Ed25519 private keys (PEM); none: unsigned. Several sign side by side
  // while a fleet moves from one key to another.
  std::vector<std::filesystem::path> key_files;
  // The publication's version; default: the published manifest's plus one (1 for the first).
  std::optional<std::uint64_t> version;
  std::optional<std::time_t> expires;  // default: 7 days from now
  // What the manifest is for; default from its file name (update.xml: the
  // updater's own, nblatest.xml: netbar, else the client's).
  std::string purpose;
  std::optional<unsigned> rollout;  // percent of the seats; default all
  // One signature line by one key, and none of the replaced manifest: the
  // form updaters read before signature files held several lines.
  bool single_signature = false;
};

// Renewing a published manifest: new expiry (and share, if given), signed
// again; its version and files stay as they are.
struct resign_options_t {
  std::filesystem::path out_dir;
  std::string manifest = "update/orbin/clients/latest.xml";
  std::vector<std::filesystem::path> key_files;
  std::optional<std::time_t> expires;  // default: 7 days from now
  std::optional<unsigned> rollout;
  bool single_signature = false;  // as options_t's
};

inline constexpr const char* private_key_file = "update.key";
inline constexpr const char* public_key_file = "update.pub";

// Writes <dir>/update.key (mode 0600) and <dir>/update.pub; returns the
// public key. Refuses to overwrite an existing key.
std::string write_key_pair(const std::filesystem::path& dir);

// Whether a path below the published folder is an installation's own data.
bool private_path(const std::filesystem::path& relative);

// Writes the copies not yet published, then replaces the signature and the
// manifest each by a rename, so a fetch meanwhile reads an old or a new file
// whole; the signature file signs the new manifest and the one it replaces,
// so a reader pairing the old manifest with the new signature file still
// finds its match; returns the manifest's text. Raises
// std::filesystem::filesystem_error when a file cannot be read or written,
// std::runtime_error for a bad key.
std::string publish_folder(const options_t& options);

// Returns the renewed manifest's text. Raises std::runtime_error for a
// manifest that is not a signed one, or a bad key.
std::string resign_manifest(const resign_options_t& options);

// The purpose a manifest path implies (see options_t::purpose).
std::string purpose_for(const std::string& manifest_path);

// Text safe inside a double-quoted XML attribute.
std::string xml_attr(const std::string& text);

// A path's bytes made safe for a URL path (unreserved characters and '/' kept).
std::string url_path(const std::string& path);

}  // namespace morvel::publish
