#include "updater/update_app.h"

int main(int argc, char** argv) {
  morvel::CupdateApp app;
  return app.run(argc, argv);
}
