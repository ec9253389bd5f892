// What `orbin_cli --status` prints: read-only facts an operator asks first,
// one "key: value" line each, in a fixed order (docs/operations.md lists the
// keys). Nothing here starts, stops or signals a program, takes a lock or
// writes a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/status/settings_in_force.h"
#include "common/config/layout.h"

namespace morvel::status {

struct status_line_t {
  std::string key;
  std::string value;
};

// Where the facts are read.
struct status_places_t {
  layout_t layout;
  std::string etc_dir;           // the operator's folder of a system installation, ending in '/'
  std::string update_state_dir;  // accepted versions and the last run's record, ending in '/'
  std::string service_log_dir;   // the root service's log; empty for a portable folder
};

// The places of the running program's installation.
status_places_t current_places(const layout_t& layout);

// The checks that depend on this machine, handed in so that tests choose them.
struct status_probes_t {
  // The capture helper at path: "ok (...)" or why it cannot capture.
  std::function<std::string(const std::string& path)> capture;
  // Whether the web engine's sandbox can start as this user.
  std::function<std::string()> sandbox;
};

// The probes that look at this machine (status_probes_linux.cpp).
status_probes_t machine_probes();

// The settings layers of the installation, in reading order.
std::vector<settings_layer_t> settings_layers(const status_places_t& places);

std::vector<status_line_t> gather_status(const status_places_t& places, const status_probes_t& probes);

// The lines as text; control characters in values (a page may have written
// them into a setting) become '?', so nothing reaches the terminal as a command.
std::string format_status(const std::vector<status_line_t>& lines);

}  // namespace morvel::status
