// The session user's own folder for the updater's log in a system
// installation, whose folder the user may not write.
#pragma once

#include <string>

namespace morvel {

// $XDG_STATE_HOME/orbin/ (default ~/.local/state/orbin/), made 0700 where
// missing, ending in '/'; empty when there is no usable absolute folder.
std::string user_state_dir();

}  // namespace morvel
