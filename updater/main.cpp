#include <cstdio>
#include <cstring>

#include "common/config/build_info.h"
#include "common/config/program_names.h"
#include "common/config/version.h"
#include "updater/update_app.h"

int main(int argc, char** argv) {
  // Answered before anything else: no lock, no log file, no client ended.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", morvel::version_line(morvel::program_names::updater, morvel::app_version()).c_str());
    return 0;
  }
  morvel::CupdateApp app;
  return app.run(argc, argv);
}
