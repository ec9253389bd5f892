// The updater program: start-up order, the executor run, the self-update,
// then the window running the client update.
#pragma once

namespace morvel {

class CupdateApp {
 public:
  // The whole program; returns the exit status.
  int run(int argc, char** argv);
};

}  // namespace morvel
