#include "client/status/status_command.h"

#include <cstdio>
#include <string>

#include "client/status/collect.h"
#include "client/status/status_report.h"

namespace morvel::status {

namespace {

// No runtime folder: these commands make none and take no lock.
status_places_t places() { return current_places(current_layout("")); }

}  // namespace

int print_status() {
  const std::string text = format_status(gather_status(places(), machine_probes()));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int collect_to(const char* file) {
  const status_places_t where = places();
  const std::string why = write_collection(file, where, format_status(gather_status(where, machine_probes())));
  if (!why.empty()) {
    std::fprintf(stderr, "orbin_cli --collect: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s\n", file);
  return 0;
}

}  // namespace morvel::status
