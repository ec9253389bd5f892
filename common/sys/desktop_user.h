// Finding the user of the active graphical session and preparing a start in
// that user's name (used by run_as_desktop_user).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/sys/process.h"

namespace morvel {

struct desktop_session_t {
  uid_t uid = 0;
  std::string display;  // X display such as ":0"; empty when unknown
  std::string type;     // "x11", "wayland" or empty
};

// logind's active graphical user session when logind runs, else the owner of
// the X display socket (of DISPLAY, else the lowest-numbered one).
std::optional<desktop_session_t> find_desktop_session();

// The request made to run as the desktop user: that user's uid, gid, groups
// and a fresh environment (not ours). Unchanged when we are that user.
// None when there is no desktop user or its account cannot be read.
std::optional<spawn_request_t> as_desktop_user(spawn_request_t request);

}  // namespace morvel
