/*
 * Reads the machine's identity: the first non-empty line of either machine-id file, else the host
 * name.
 */
#include "updater/machine_id.h"

#include <unistd.h>

#include <fstream>

namespace morvel {

std::string read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (std::getline(in, id) && !id.empty()) return id;
  }
  char host[256] = {};
  // Passing one byte less than the buffer keeps its zeroed last byte as a terminator when the name
  // is truncated.
  if (::gethostname(host, sizeof host - 1) == 0) return host;
  return {};
}

}  // namespace morvel
