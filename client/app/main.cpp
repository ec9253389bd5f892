#include <gtk/gtk.h>

#include "client/app/app.h"
#include "common/crash/crash_handler.h"

int main(int argc, char** argv) {
  morvel::install_crash_handler();
  morvel::app::CdorvexApp app(argc, argv);
  if (!app.InitInstance()) return 0;
  app.Run();
  return app.ExitInstance();
}
