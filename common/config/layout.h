// Where the client keeps each kind of file, worked out once at start-up from
// the kind of installation, the installation folder and the user's folders,
// and handed to every part that writes or reads one.
//
// A portable folder keeps everything beside the programs. A system
// installation keeps nothing the user changes in the installation folder:
// operator settings come from /etc/orbin, the user's own from
// $XDG_CONFIG_HOME/orbin, logs and crash reports go under
// $XDG_STATE_HOME/orbin, stored page data under $XDG_DATA_HOME/orbin and the
// lock and the web extension's copy into the runtime folder.
#pragma once

#include <string>
#include <sys/types.h>

#include "common/config/install_kind.h"

namespace morvel {

// The user's folders as the environment names them. Empty values take the
// XDG defaults below home.
struct user_places_t {
  std::string home;             // $HOME
  std::string xdg_config_home;  // $XDG_CONFIG_HOME
  std::string xdg_state_home;   // $XDG_STATE_HOME
  std::string xdg_data_home;    // $XDG_DATA_HOME
  std::string runtime_dir;      // a private runtime folder already settled (may be empty)
};

struct layout_t {
  install_kind_t kind = install_kind_t::portable;
  std::string install_dir;  // the programs' folder, ending in '/'
  // The settings files, each layer read over the next: trust and channel
  // settings only from operator_ini then shipped_ini, every other key first
  // from user_ini. user_ini is also the file pages write.
  std::string user_ini;
  std::string operator_ini;  // empty for a portable folder
  std::string shipped_ini;
  // Folders, each ending in '/'.
  std::string state_dir;  // holds log/ and Dump/
  std::string log_dir;
  std::string dump_dir;
  std::string data_dir;     // the pages' stored data (local.data, local_data.dat)
  std::string runtime_dir;  // lock file and private copies; may be empty
};

// The layout of an installation of kind at install_dir (ending in '/').
// etc_dir is the operator's folder (system_etc_dir outside tests). The XDG
// values must be absolute; a relative one is ignored, as the XDG rules say.
layout_t make_layout(install_kind_t kind, const std::string& install_dir, const user_places_t& user,
                     const std::string& etc_dir = system_etc_dir);

// The running program's layout: its installation's kind and folder, and this
// process's user folders, with runtime_dir as the private runtime folder. For
// root the folders come from root's account entry, never from the
// environment, which another user may have handed down.
layout_t current_layout(const std::string& runtime_dir);

// Creates folder (ending in '/' or not) and its missing parents with mode
// 0700, and narrows an existing one of this user to 0700. True when the
// folder exists afterwards as a real folder (not a link) owned by this
// process's user that nobody else can write.
bool make_private_folder(const std::string& folder);

}  // namespace morvel
