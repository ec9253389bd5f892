#include "tools/publish/publish.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "updater/manifest.h"

namespace morvel::publish {

namespace fs = std::filesystem;

std::string xml_attr(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string publish_folder(const options_t& o) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(o.folder)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), o.folder));
  }
  std::sort(files.begin(), files.end());
  std::string base = o.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<filelist>\n";
  for (const auto& rel : files) {
    const fs::path src = o.folder / rel;
    const fs::path dst = o.out_dir / o.files / rel;
    fs::create_directories(dst.parent_path());
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    std::string name = rel.generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    char crc[16], time[24];
    std::snprintf(crc, sizeof crc, "0x%08x", file_crc32(src.string()));
    const auto mtime = fs::last_write_time(src).time_since_epoch();
    std::snprintf(time, sizeof time, "%x",
                  static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(mtime).count()));
    xml << "  <file name=\"" << xml_attr("%root%\\" + name) << "\" url=\""
        << xml_attr(base + "/" + url_path(o.files + "/" + rel.generic_string())) << "\" crc=\"" << crc
        << "\" time=\"" << time << "\" del=\"0\" ver=\"\"/>\n";
  }
  xml << "</filelist>\n";
  const std::string text = xml.str();
  const fs::path manifest = o.out_dir / o.manifest;
  fs::create_directories(manifest.parent_path());
  std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw fs::filesystem_error("cannot write", manifest, std::make_error_code(std::errc::io_error));
  return text;
}

}  // namespace morvel::publish
