#include "tools/publish/publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/config/atomic_file.h"
#include "common/sign/signature.h"
#include "updater/file_ops.h"
#include "updater/manifest.h"
#include "updater/manifest_trust.h"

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

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void replace_atomically(const fs::path& file, const std::string& text) {
  if (!morvel::write_file_atomic(file, text)) {
    throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
  }
}

// The version attribute of an already published manifest; 0 when none.
std::uint64_t published_version(const fs::path& manifest) {
  const std::string text = read_all(manifest);
  const std::size_t at = text.find("<filelist version=\"");
  if (at == std::string::npos) return 0;
  const std::size_t from = at + 19;
  const std::size_t end = text.find('"', from);
  if (end == std::string::npos) return 0;
  return morvel::parse_version(text.substr(from, end - from)).value_or(0);
}

}  // namespace

bool private_path(const fs::path& relative) {
  const fs::path first = *relative.begin();
  for (const char* folder : {"config", "log", "Dump", "UpdateTemp"}) {
    if (first == folder) return true;
  }
  return relative.extension() == morvel::backup_suffix;
}

std::string write_key_pair(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path key = dir / private_key_file;
  const fs::path pub = dir / public_key_file;
  if (fs::exists(key) || fs::exists(pub)) throw std::runtime_error(key.string() + " exists already");
  const sign::key_pair_t pair = sign::generate_key_pair();
  // Created 0600 before a byte of the key is in it.
  const int fd = ::open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw fs::filesystem_error("cannot write", key, std::error_code(errno, std::generic_category()));
  const bool ok = ::write(fd, pair.private_pem.data(), pair.private_pem.size()) ==
                  static_cast<ssize_t>(pair.private_pem.size());
  if (::close(fd) != 0 || !ok) throw fs::filesystem_error("cannot write", key, std::make_error_code(std::errc::io_error));
  replace_atomically(pub, pair.public_base64 + "\n");
  return pair.public_base64;
}

std::string publish_folder(const options_t& o) {
  std::string private_pem;
  if (!o.key_file.empty()) {
    private_pem = read_all(o.key_file);
    sign::public_key_of(private_pem);  // raises for a bad key before anything is written
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(o.folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), o.folder);
    if (!o.include_private && private_path(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(rel);
  }
  std::sort(files.begin(), files.end());
  std::string base = o.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  const fs::path manifest = o.out_dir / o.manifest;
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<filelist";
  if (!private_pem.empty()) {
    const std::uint64_t version = o.version ? *o.version : published_version(manifest) + 1;
    const std::time_t expires = o.expires ? *o.expires : std::time(nullptr) + 7 * 24 * 3600;
    xml << " version=\"" << version << "\" expires=\"" << morvel::format_utc(expires) << "\"";
  }
  xml << ">\n";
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
        << "\" time=\"" << time << "\" del=\"0\" ver=\"\"";
    if (!private_pem.empty()) xml << " sha256=\"" << sign::file_sha256_hex(src.string()) << "\"";
    xml << "/>\n";
  }
  xml << "</filelist>\n";
  const std::string text = xml.str();
  fs::create_directories(manifest.parent_path());
  // Each file is replaced whole; between the two renames a client may see a
  // manifest and a signature that do not match, which fails that one check.
  if (!private_pem.empty()) {
    fs::path sig = manifest;
    sig += ".sig";
    replace_atomically(sig, sign::sign_base64(private_pem, text) + "\n");
  }
  replace_atomically(manifest, text);
  return text;
}

}  // namespace morvel::publish
