// What the process commands need from the streaming-client link. Both are
// empty until the link exists; the commands then take their generic path.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>

namespace morvel {

struct vantor_hooks_t {
  // Starts the streaming client for run_process. Gets run_process's parsed
  // parameter object ("path", "params", "is_restart" as the page sent them)
  // and returns the command's whole reply text. Empty: run_process starts the
  // program like any other.
  std::function<std::string(const Json::Value& params)> launch_vantor;
  // Asks the connected streaming client to close by dropping the link's
  // connections (kill_progress then gives it three seconds before killing it).
  // Empty: kill_progress kills it by name at once.
  std::function<void()> close_vantor_link;
};

}  // namespace morvel
