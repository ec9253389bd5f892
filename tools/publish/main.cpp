// orbin_publish <folder> <out-dir> <base-url> [--manifest <path>] [--files <dir>]
//               [--key <private key>] [--version N] [--expires YYYY-MM-DDThh:mm:ssZ] [--include-private]
// orbin_publish keygen <dir>
// Lays out out-dir as an update server's web root for what folder holds,
// signed with the key when one is given; keygen makes a key pair.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/publish/publish.h"
#include "updater/manifest_trust.h"

namespace {

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s <folder> <out-dir> <base-url> [--manifest <path below out-dir>] [--files <dir>]\n"
               "          [--key <private key>] [--version N] [--expires YYYY-MM-DDThh:mm:ssZ] [--include-private]\n"
               "       %s keygen <dir>\n",
               self, self);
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
  if (argc < 4) return usage(argv[0]);
  morvel::publish::options_t o;
  o.folder = argv[1];
  o.out_dir = argv[2];
  o.base_url = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--include-private") {
      o.include_private = true;
      continue;
    }
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    if (opt == "--manifest") o.manifest = value;
    else if (opt == "--files") o.files = value;
    else if (opt == "--key") o.key_file = value;
    else if (opt == "--version") {
      o.version = morvel::parse_version(value);
      if (!o.version) return usage(argv[0]);
    } else if (opt == "--expires") {
      o.expires = morvel::parse_utc(value);
      if (!o.expires) return usage(argv[0]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  try {
    morvel::publish::publish_folder(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", (o.out_dir / o.manifest).c_str());
  return 0;
}
