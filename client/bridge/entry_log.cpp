/*
 * Chooses the level and text of a command's entry line, copying the parameter in unchanged.
 */
#include "client/bridge/entry_log.h"

namespace morvel::cef {

entry_log_t entry_log_line(const std::string& name, const std::string& param) {
  if (name == "pop_wnd") return {logger::level_t::info, "pop_wnd(" + param + ")"};
  if (name == "is_process_exist") {
    return {logger::level_t::debug, "[interface=is_process_exist][params=" + param + "]"};
  }
  // Any other name, e.g. read_ini with {"id":1}, gives debug read_ini({"id":1}).
  return {logger::level_t::debug, name + "(" + param + ")"};
}

}  // namespace morvel::cef
