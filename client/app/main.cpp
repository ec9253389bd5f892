#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "client/app/app.h"
#include "client/app/single_instance.h"
#include "client/status/status_command.h"
#include "common/config/layout.h"
#include "common/config/build_info.h"
#include "common/config/program_names.h"
#include "common/config/version.h"
#include "common/crash/crash_handler.h"
#include "common/sys/descriptor_limit.h"

int main(int argc, char** argv) {
  // Answered before anything else: no updater, lock, log file or display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", morvel::version_line(morvel::program_names::client, morvel::app_version()).c_str());
    return 0;
  }
  // Read-only reports for an operator (over ssh too): no updater, lock, log
  // file or display, and no running client is disturbed.
  if (argc == 2 && std::strcmp(argv[1], "--status") == 0) return morvel::status::print_status();
  if (argc == 3 && std::strcmp(argv[1], "--collect") == 0) return morvel::status::collect_to(argv[2]);
  morvel::layout_t layout = morvel::current_layout(morvel::app::runtime_dir());
  morvel::install_crash_handler(layout.dump_dir);
  // Room for many page-server connections at once (see the header).
  morvel::raise_descriptor_limit();
  morvel::app::CdorvexApp app(argc, argv, std::move(layout));
  if (!app.InitInstance()) return 0;
  app.Run();
  return app.ExitInstance();
}
