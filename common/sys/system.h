// Machine-wide facts and actions: adapter address, power off, version line,
// and values of the local-machine registry file.
#pragma once

#include <cstdint>
#include <string>

namespace morvel {

// Hardware address of the first non-loopback adapter read as one 48-bit
// number, first byte most significant, in decimal ("00-1A-2B-3C-4D-5E" ->
// "112394521950"). "35" (invalid adapter number) when there is none.
std::string netbios_mac();

// Power flags of the callers.
inline constexpr std::uint32_t ewx_logoff = 0;
inline constexpr std::uint32_t ewx_shutdown = 1;
inline constexpr std::uint32_t ewx_reboot = 2;
inline constexpr std::uint32_t ewx_force = 4;
inline constexpr std::uint32_t ewx_poweroff = 8;

// Asks the login manager to reboot (ewx_reboot) or power off (ewx_shutdown,
// ewx_poweroff) the machine. True when it accepted; false when it refused, is
// absent, or the flags ask for neither.
bool exit_windows(std::uint32_t flags);
// The login manager's method for the flags: "Reboot", "PowerOff" or empty.
std::string exit_windows_method(std::uint32_t flags);

// "system version: <major>.<minor> application version: <app_version()>",
// the system numbers from the kernel release.
std::string version_summary();

// File holding the local-machine registry values: ORBIN_HKLM_FILE when set,
// else /etc/orbin/hklm.reg.
std::string hklm_file_path();

// One value of the local-machine hive, read from the registry file: the value's
// bytes as stored, strings with their terminating zero (so "abc" gives four
// bytes, the last zero). Empty for a missing file, key or value, or a value
// larger than 1024 bytes. key_path is below HKEY_LOCAL_MACHINE
// ("SOFTWARE\\Vendor\\Key"); names compare case-insensitively; an empty
// value_name is the key's default value.
std::string read_hklm_value(const std::string& key_path, const std::string& value_name);
// The same on explicit file content.
std::string reg_read_value(const std::string& file_bytes, const std::string& key_path,
                           const std::string& value_name);

}  // namespace morvel
