// Test support: a private network namespace for the whole test process, its
// per-namespace settings, and running helper programs as an ordinary user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace netdiag_testing {

// Moves this process (call before any thread starts) into a new network
// namespace whose loopback is up. As root a plain namespace; otherwise one
// inside a new user namespace where we are root. Empty on success, else why not.
std::string enter_private_netns();

// Whether the process was real root before entering the namespace (only then
// can helpers run as another user).
bool real_root();

// Writes a /proc/sys value of the current namespace; false on failure.
bool write_sysctl(const std::string& name, const std::string& value);

// An ordinary account to run helpers as: the first with uid >= 1000, else nobody.
std::string ordinary_user();

struct run_result_t {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
};
// Runs argv (no shell), waits, returns its status and output.
run_result_t run(const std::vector<std::string>& argv);

// A copy of a built program that any user may run (0755 in a 0755 temp folder).
std::string world_runnable_copy(const std::string& program);

}  // namespace netdiag_testing
