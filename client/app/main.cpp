#include <gtk/gtk.h>

#include "client/app/app.h"
#include "common/crash/crash_handler.h"
#include "common/sys/descriptor_limit.h"

int main(int argc, char** argv) {
  morvel::install_crash_handler();
  // Room for many page-server connections at once (see the header).
  morvel::raise_descriptor_limit();
  morvel::app::CdorvexApp app(argc, argv);
  if (!app.InitInstance()) return 0;
  app.Run();
  return app.ExitInstance();
}
