// orbin_publish <folder> <out-dir> <base-url> [--manifest <path>] [--files <dir>]
// Lays out out-dir as an update server's web root for what folder holds.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/publish/publish.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <folder> <out-dir> <base-url> [--manifest <path below out-dir>] [--files <dir>]\n",
                 argv[0]);
    return 2;
  }
  morvel::publish::options_t o;
  o.folder = argv[1];
  o.out_dir = argv[2];
  o.base_url = argv[3];
  for (int i = 4; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--manifest") == 0) o.manifest = argv[i + 1];
    else if (std::strcmp(argv[i], "--files") == 0) o.files = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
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
