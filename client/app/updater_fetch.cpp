/*
 * Gets a replacement updater program in two steps: fetch_signed_updater downloads the bytes and
 * checks them against a signed manifest, and install_fetched_updater writes whatever its fetch
 * returns beside the target and renames it into place. Both report failure as text instead of
 * throwing; refusals thrown by the manifest check are caught and become "manifest refused[...]".
 */
#include "client/app/updater_fetch.h"

#include <cerrno>
#include <fstream>

#include "common/config/program_names.h"
#include "common/sign/signature.h"
#include "updater/manifest_trust.h"
#include "updater/signed_manifest.h"

namespace fs = std::filesystem;

namespace morvel::app {

std::string install_fetched_updater(const fs::path& target, const fetch_body_t& fetch) {
  const std::string body = fetch();
  // Returns before touching the disk, so the old target stays as it was.
  if (body.empty()) return "empty download";
  fs::path tmp = target;
  tmp += ".download";
  {
    std::error_code ec;
    fs::remove(tmp, ec);  // never write through a link left there
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.flush();
    if (!out) {
      // errno is saved before remove, which runs next and could change it.
      const int err = errno;
      fs::remove(tmp, ec);
      return "write file error[" + std::to_string(err) + "]";
    }
  }
  std::error_code ec;
  // Owner rwx, group and others r-x (0755), so the installed updater can be run.
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec,
                  ec);
  // Rename is skipped after a permission error; either error removes the temporary file and is
  // reported by its code.
  if (!ec) fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code rec;
    fs::remove(tmp, rec);
    return "write file error[" + std::to_string(ec.value()) + "]";
  }
  return {};
}

namespace {

bool names_the_updater(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name == std::string("%root%/") + program_names::updater;
}

// rfind starting at 0 can only match at the start of s.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

fetched_updater_t fetch_signed_updater(const signed_updater_source_t& source) {
  // The keys are parsed before any download, so a bad configuration costs no traffic.
  const auto keys = sign::parse_public_keys(source.public_keys);
  if (!keys) return {{}, "bad public_key in config/update.ini"};
  const std::string manifest = source.fetch(source.manifest_url);
  if (manifest.empty()) return {{}, "no manifest"};
  const std::string signatures = source.fetch(source.manifest_url + ".sig");
  if (signatures.empty()) return {{}, "no signature"};
  try {
    // Throws manifest_refused_t when the manifest fails its checks; the lowest acceptable version
    // is read from state_path for this manifest's URL.
    check_signed_manifest(manifest, signatures, *keys, purpose_self, source.now(),
                          accepted_versions_t(source.state_path).get(source.manifest_url));
  } catch (const manifest_refused_t& e) {
    return {{}, std::string("manifest refused[") + e.what() + "]"};
  }
  // The first entry naming the updater decides the result; entries after it are not looked at.
  for (const auto& entry : read_entries(manifest)) {
    if (!names_the_updater(entry.name)) continue;
    // What came over a verified connection is fetched over one too.
    if (starts_with(source.manifest_url, "https://") && !starts_with(entry.url, "https://")) {
      return {{}, "insecure file address[" + entry.url + "]"};
    }
    std::string program = source.fetch(entry.url);
    if (program.empty()) return {{}, "empty download"};
    // An entry without a hash is refused, not accepted unchecked.
    if (entry.sha256.empty() || sign::sha256_hex(program) != entry.sha256) return {{}, "sha256 not equal"};
    return {std::move(program), {}};
  }
  return {{}, "no updater in the manifest"};
}

}  // namespace morvel::app
