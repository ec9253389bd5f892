/*
 * Finds a running client owned by this account by walking the process list and returns the first
 * match. It also starts the client, trying up to three times in a row with no pause between tries.
 */
#include "updater/client_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/sys/process.h"
#include "updater/auto_update.h"

namespace morvel {

std::uint32_t own_client_process(const std::string& client) {
  for (const auto& [pid, name] : list_processes()) {
    struct stat st {};
    // The owner of /proc/<pid> is taken as the process's account and compared with our real user
    // id; our own pid is skipped.
    if (pid != static_cast<std::uint32_t>(::getpid()) &&
        ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid() &&
        process_runs_program(pid, client)) {
      return pid;
    }
  }
  return 0;
}

bool start_client(const std::string& client, const std::string& args) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (run_in_current_folder(client, args)) return true;
  }
  return false;
}

}  // namespace morvel
