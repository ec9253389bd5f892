// This machine's stable identity, for the staged roll-out.
#pragma once

#include <string>

namespace morvel {

// The systemd machine id (/etc/machine-id, else D-Bus's copy), else the host
// name; empty when none can be read.
std::string read_machine_id();

}  // namespace morvel
