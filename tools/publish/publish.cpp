/*
 * Builds an update server's web root. publish_folder hashes each file of a folder, copies it once
 * to an address made from its SHA-256 and name, and writes a filelist manifest naming every file.
 * resign_manifest rewrites only the expires and rollout attributes of a manifest that is already
 * signed. Both read and check their keys before writing anything, and both finish through
 * put_manifest, which replaces the .sig file and then the manifest, each whole.
 */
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
#include "updater/signed_manifest.h"

namespace morvel::publish {

namespace fs = std::filesystem;

// Escapes the five XML special characters, so the value can sit inside a double-quoted attribute;
// every other byte passes through.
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

// Percent-encodes each byte except letters, digits, -._~ and '/', in upper-case hex: a space
// (0x20) becomes %20.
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

// A file that cannot be opened yields an empty string, not an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// write_file_atomic reports only success or failure, so a failure is raised as io_error.
void replace_atomically(const fs::path& file, const std::string& text) {
  if (!morvel::write_file_atomic(file, text)) {
    throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
  }
}

std::vector<std::string> read_keys(const std::vector<fs::path>& files) {
  std::vector<std::string> pems;
  for (const auto& f : files) {
    pems.push_back(read_all(f));
    sign::public_key_of(pems.back());  // raises for a bad key before anything is written
  }
  return pems;
}

// One signature per key, a line each; any one a seat trusts suffices.
std::string signatures(const std::vector<std::string>& pems, const std::string& text) {
  std::string out;
  for (const auto& pem : pems) out += sign::sign_base64(pem, text) + "\n";
  return out;
}

// The signature first, then the manifest. The signature file also signs the
// manifest it replaces, so a reader that fetched that manifest just before
// the renames and the new signature file just after still finds a match.
void put_manifest(const fs::path& manifest, const std::string& text, const std::vector<std::string>& pems,
                  bool single_signature) {
  if (single_signature && pems.size() != 1) throw std::runtime_error("a single signature takes exactly one key");
  fs::create_directories(manifest.parent_path());
  if (!pems.empty()) {
    std::string lines = signatures(pems, text);
    std::error_code ec;
    // The old manifest's signatures are added only when it differs and more than one signature is
    // allowed; for example, two keys over a changed manifest give four lines, the two for the new
    // text first.
    if (!single_signature && fs::is_regular_file(manifest, ec)) {
      const std::string previous = read_all(manifest);
      if (previous != text) lines += signatures(pems, previous);
    }
    fs::path sig = manifest;
    sig += ".sig";
    replace_atomically(sig, lines);
  }
  replace_atomically(manifest, text);
}

// Content is published once at its address: a copy beside it renamed into
// place, so the address never holds a partial or different file.
void put_content(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  // An existing address counts as published, since the hash in its path fixes its content; an
  // error while checking counts as absent.
  if (fs::exists(dst, ec)) return;
  fs::create_directories(dst.parent_path());
  fs::path tmp = dst;
  // The process id keeps two publishers from writing the same partial file.
  tmp += ".part-" + std::to_string(::getpid());
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing);
  fs::rename(tmp, dst);
}

// The root element's attribute set to value (added when missing).
std::string with_root_attr(std::string text, const std::string& name, const std::string& value) {
  // Only the first <filelist tag is edited; an attribute of that name found after its '>' is
  // ignored and a new one is added.
  const std::size_t open = text.find("<filelist");
  if (open == std::string::npos) throw std::runtime_error("no <filelist> root");
  const std::size_t close = text.find('>', open);
  if (close == std::string::npos) throw std::runtime_error("no <filelist> root");
  const std::string key = " " + name + "=\"";
  const std::size_t at = text.find(key, open);
  if (at != std::string::npos && at < close) {
    const std::size_t from = at + key.size();
    const std::size_t end = text.find('"', from);
    text.replace(from, end - from, xml_attr(value));
    return text;
  }
  // Goes before the '/' of a self-closing root; <filelist version="3"> with expires set becomes
  // <filelist version="3" expires="...">.
  const std::size_t insert = text[close - 1] == '/' ? close - 1 : close;
  text.insert(insert, key + xml_attr(value) + "\"");
  return text;
}

}  // namespace

// The purpose depends on the file name alone: update.xml gives self, nblatest.xml gives netbar,
// any other name gives client.
std::string purpose_for(const std::string& manifest_path) {
  const std::string name = fs::path(manifest_path).filename().string();
  if (name == "update.xml") return morvel::purpose_self;
  if (name == "nblatest.xml") return morvel::purpose_netbar;
  return morvel::purpose_client;
}

bool private_path(const fs::path& relative) {
  // Folder names match the first component only, so log/x.txt is private but bin/log/x.txt is not;
  // the backup suffix matches at any depth.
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
  // An existing file stops it before a key is generated; O_EXCL below also refuses a file created
  // in between.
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
  // Keys are read first, so a bad key stops the run before any content is copied.
  const std::vector<std::string> pems = read_keys(o.key_files);
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(o.folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), o.folder);
    if (!o.include_private && private_path(rel)) {
      // A private folder is skipped whole; its contents are never visited.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(rel);
  }
  // Sorted paths give the same manifest order on every run.
  std::sort(files.begin(), files.end());
  // Trailing slashes are trimmed so each URL joins base and address with exactly one: "a//"
  // becomes "a".
  std::string base = o.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  const fs::path manifest = o.out_dir / o.manifest;
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<filelist";
  if (!pems.empty()) {
    std::uint64_t version = 1;
    if (o.version) {
      version = *o.version;
    } else {
      try {
        // A published version 4 gives 5, a manifest without a version gives 1, and if read_claims
        // throws the version stays 1.
        version = morvel::read_claims(read_all(manifest)).version.value_or(0) + 1;
      } catch (const std::exception&) {
        // A published manifest we cannot read gives no version to follow.
      }
    }
    // By default the manifest expires seven days (604800 seconds) from now.
    const std::time_t expires = o.expires ? *o.expires : std::time(nullptr) + 7 * 24 * 3600;
    xml << " purpose=\"" << xml_attr(o.purpose.empty() ? purpose_for(o.manifest) : o.purpose) << "\" version=\""
        << version << "\" expires=\"" << morvel::format_utc(expires) << "\"";
  }
  if (o.rollout) xml << " rollout=\"" << *o.rollout << "\"";
  xml << ">\n";
  for (const auto& rel : files) {
    const fs::path src = o.folder / rel;
    const std::string sha = sign::file_sha256_hex(src.string());
    if (sha.empty()) throw fs::filesystem_error("cannot read", src, std::make_error_code(std::errc::io_error));
    // The same name and content in two folders share one stored copy. For example, bin/a b.dll
    // with files set to "files" is stored at files/<sha>/a b.dll, with URL
    // base/files/<sha>/a%20b.dll and name %root%\bin\a b.dll.
    const std::string address = o.files + "/" + sha + "/" + rel.filename().string();
    put_content(src, o.out_dir / address);
    std::string name = rel.generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    char crc[16], time[24];
    std::snprintf(crc, sizeof crc, "0x%08x", file_crc32(src.string()));
    const auto mtime = fs::last_write_time(src).time_since_epoch();
    // The modification time in whole seconds, written as lower-case hex and cut to unsigned.
    std::snprintf(time, sizeof time, "%x",
                  static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(mtime).count()));
    xml << "  <file name=\"" << xml_attr("%root%\\" + name) << "\" url=\"" << xml_attr(base + "/" + url_path(address))
        << "\" crc=\"" << crc << "\" time=\"" << time << "\" del=\"0\" ver=\"\" sha256=\"" << sha << "\"/>\n";
  }
  xml << "</filelist>\n";
  const std::string text = xml.str();
  put_manifest(manifest, text, pems, o.single_signature);
  return text;
}

std::string resign_manifest(const resign_options_t& o) {
  const std::vector<std::string> pems = read_keys(o.key_files);
  if (pems.empty()) throw std::runtime_error("resign needs a key");
  const fs::path manifest = o.out_dir / o.manifest;
  std::string text = read_all(manifest);
  const morvel::manifest_claims_t claims = morvel::read_claims(text);
  // A manifest without a version or purpose is refused as unsigned.
  if (!claims.version || claims.purpose.empty()) throw std::runtime_error(manifest.string() + " is not a signed manifest");
  const std::time_t expires = o.expires ? *o.expires : std::time(nullptr) + 7 * 24 * 3600;
  // Version, purpose and file entries stay as they are; only expires, and rollout when given,
  // change.
  text = with_root_attr(text, "expires", morvel::format_utc(expires));
  // A wider share keeps every seat the narrower one had (same version).
  if (o.rollout) text = with_root_attr(text, "rollout", std::to_string(*o.rollout));
  put_manifest(manifest, text, pems, o.single_signature);
  return text;
}

}  // namespace morvel::publish
