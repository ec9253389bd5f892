// The table of page commands: every command pages may call, in registration
// order, each bound to the component that does its work.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/bridge/func_map.h"

namespace morvel {

class base_api_t;

// Collaborators the handlers reach their work through. Components that are
// not built yet are absent; their commands stay unregistered.
struct command_deps_t {
  base_api_t* api = nullptr;
  // Handlers the client shell owns (window manager, messages between pages,
  // screen lock), by command name; the table places them in its order.
  std::map<std::string, cef::js_func_t> shell;
  // Handlers of the streaming-client control, by command name.
  std::map<std::string, cef::js_func_t> streaming = {};
};

struct command_entry_t {
  std::string name;
  cef::js_func_t func;  // empty while the command's component is not available
  cef::call_kind_t kind = cef::call_kind_t::may_block;
};

// All page commands, in order, whether or not they can be registered.
std::vector<command_entry_t> command_table(const command_deps_t& deps);

// Adds every available command to the table; returns the names added, in order.
std::vector<std::string> register_commands(cef::func_map_t& funcs, const command_deps_t& deps);

}  // namespace morvel
