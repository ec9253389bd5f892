// Publishing a folder for the updater: every file below it becomes a manifest
// entry "%root%\<path>" with its CRC-32 and a URL below a base address, and a
// copy of the file is laid out where that URL points.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvel::publish {

struct options_t {
  std::filesystem::path folder;   // what the installation should hold
  std::filesystem::path out_dir;  // the web root to serve
  std::string base_url;           // the address out_dir is served at, e.g. https://127.0.0.1:8443
  std::string manifest = "update/orbin/clients/latest.xml";  // below out_dir
  std::string files = "files";    // folder of the copies below out_dir
};

// Writes the manifest and the copies; returns the manifest's text. Raises
// std::filesystem::filesystem_error when a file cannot be read or written.
std::string publish_folder(const options_t& options);

// Text safe inside a double-quoted XML attribute.
std::string xml_attr(const std::string& text);

// A path's bytes made safe for a URL path (unreserved characters and '/' kept).
std::string url_path(const std::string& path);

}  // namespace morvel::publish
