// Writes the name of every page command the command table holds, one a line,
// in table order, whether or not its component is built: to the file named by
// the only argument (replaced whole), else to standard output. Tests and the
// page kit's type check read this list instead of keeping their own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "client/services/command_table.h"

int main(int argc, char** argv) {
  std::ostringstream names;
  for (const auto& entry : morvel::command_table(morvel::command_deps_t{})) names << entry.name << '\n';
  if (argc < 2) {
    std::cout << names.str();
    return std::cout ? 0 : 1;
  }
  // Written beside the target and renamed, so a reader never sees half a list.
  const std::filesystem::path target = argv[1];
  const std::filesystem::path partial = target.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << names.str();
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::fprintf(stderr, "cannot write %s: %s\n", target.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
