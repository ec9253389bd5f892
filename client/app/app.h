// The client's application object: builds the application context, runs the
// start-up sequence, the main loop and the orderly shutdown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/config/layout.h"

namespace morvel::app {

class CdorvexApp {
 public:
  // Builds the context: crash handler, logger and daily log, timing task,
  // facade, page server object and the browser host, and schedules the
  // periodic tasks (which run once the timing task starts).
  // layout says where its files live (worked out once, in main).
  CdorvexApp(int argc, char** argv, layout_t layout);
  ~CdorvexApp();
  CdorvexApp(const CdorvexApp&) = delete;
  CdorvexApp& operator=(const CdorvexApp&) = delete;

  // The start-up sequence; false ends the program.
  bool InitInstance();
  // Runs the main loop until the frame closes.
  void Run();
  int ExitInstance();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace morvel::app
