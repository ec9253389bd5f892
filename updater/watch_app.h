// The updater program in a system installation: the session user's window
// onto the root service's run. It asks the service for a check, shows the
// run's progress and then starts the client, as the updater does after its
// own run; without a reachable service the client starts as it is.
#pragma once

namespace morvel {

// The whole program in that mode; returns the exit status.
int run_watching(int argc, char** argv);

}  // namespace morvel
