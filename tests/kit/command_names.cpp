// Prints the name of every page command the command table holds, one a line,
// in registration order, whether or not its component is built.
#include <cstdio>

#include "client/services/command_table.h"

int main() {
  for (const auto& entry : morvel::command_table(morvel::command_deps_t{})) std::printf("%s\n", entry.name.c_str());
  return 0;
}
