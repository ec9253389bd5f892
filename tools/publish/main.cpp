// orbin_publish <folder> <out-dir> <base-url> [--manifest <path>] [--files <dir>] [--key <private key>]...
//               [--version N] [--expires YYYY-MM-DDThh:mm:ssZ] [--purpose self|client|netbar]
//               [--rollout PERCENT] [--include-private] [--single-signature]
// orbin_publish resign <out-dir> [--manifest <path>] --key <private key>... [--expires T] [--rollout PERCENT]
//                      [--single-signature]
// orbin_publish keygen <dir>
// Lays out out-dir as an update server's web root for what folder holds,
// signed with the keys when given; resign renews a published manifest's
// expiry (or widens its share) without touching its files; keygen makes a
// key pair.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/publish/publish.h"
#include "updater/manifest_trust.h"
#include "updater/rollout.h"
#include "updater/signed_manifest.h"

namespace {

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s <folder> <out-dir> <base-url> [--manifest <path below out-dir>] [--files <dir>]\n"
               "          [--key <private key>]... [--version N] [--expires YYYY-MM-DDThh:mm:ssZ]\n"
               "          [--purpose self|client|netbar] [--rollout PERCENT] [--include-private] [--single-signature]\n"
               "       %s resign <out-dir> [--manifest <path below out-dir>] --key <private key>...\n"
               "          [--expires YYYY-MM-DDThh:mm:ssZ] [--rollout PERCENT] [--single-signature]\n"
               "       %s keygen <dir>\n",
               self, self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) {
    try {
      const std::string pub = morvel::publish::write_key_pair(argv[2]);
      std::printf("%s\n", pub.c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "keygen: %s\n", e.what());
      return 1;
    }
  }
  const bool resign = argc >= 3 && std::strcmp(argv[1], "resign") == 0;
  if (!resign && argc < 4) return usage(argv[0]);
  morvel::publish::options_t o;
  morvel::publish::resign_options_t r;
  if (resign) {
    r.out_dir = argv[2];
  } else {
    o.folder = argv[1];
    o.out_dir = argv[2];
    o.base_url = argv[3];
  }
  for (int i = resign ? 3 : 4; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--include-private" && !resign) {
      o.include_private = true;
      continue;
    }
    if (opt == "--single-signature") {
      o.single_signature = true;
      r.single_signature = true;
      continue;
    }
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    if (opt == "--manifest") {
      o.manifest = value;
      r.manifest = value;
    } else if (opt == "--key") {
      o.key_files.emplace_back(value);
      r.key_files.emplace_back(value);
    } else if (opt == "--expires") {
      o.expires = morvel::parse_utc(value);
      r.expires = o.expires;
      if (!o.expires) return usage(argv[0]);
    } else if (opt == "--rollout") {
      o.rollout = morvel::parse_rollout(value);
      r.rollout = o.rollout;
      if (!o.rollout || value.empty()) return usage(argv[0]);
    } else if (opt == "--files" && !resign) {
      o.files = value;
    } else if (opt == "--version" && !resign) {
      o.version = morvel::parse_version(value);
      if (!o.version) return usage(argv[0]);
    } else if (opt == "--purpose" && !resign) {
      if (value != morvel::purpose_self && value != morvel::purpose_client && value != morvel::purpose_netbar) {
        return usage(argv[0]);
      }
      o.purpose = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  try {
    if (resign) {
      morvel::publish::resign_manifest(r);
      std::printf("%s\n", (r.out_dir / r.manifest).c_str());
    } else {
      morvel::publish::publish_folder(o);
      std::printf("%s\n", (o.out_dir / o.manifest).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", resign ? "resign" : "publish", e.what());
    return 1;
  }
  return 0;
}
