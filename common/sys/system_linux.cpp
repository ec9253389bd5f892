/*
 * Implements the Linux side of the machine-wide functions. The adapter address comes from the
 * packet-family entries of getifaddrs. Power actions become one method call to the login manager
 * over the system D-Bus, and the version line joins the kernel release numbers with app_version().
 * The functions share no state and need no call order.
 */
#include <gio/gio.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/config/version.h"
#include "common/sys/system.h"

namespace morvel {

std::string netbios_mac() {
  ifaddrs* list = nullptr;
  // The adapter-status code for "invalid adapter number" stands for "no adapter".
  std::string result = "35";
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // Only AF_PACKET entries carry a hardware address, and an interface also appears under its
    // other families; loopback is skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    std::uint64_t value = 0;
    bool all_zero = true;
    for (int i = 0; i < 6; ++i) {
      // Shifting in each byte keeps the first byte most significant: 00-00-00-00-01-02 gives 258.
      value = (value << 8) | ll->sll_addr[i];
      all_zero = all_zero && ll->sll_addr[i] == 0;
    }
    // An all-zero address is passed over, and the search goes on to the next adapter.
    if (all_zero) continue;
    result = std::to_string(value);
    break;
  }
  ::freeifaddrs(list);
  return result;
}

std::string exit_windows_method(std::uint32_t flags) {
  // Reboot is tested first, so flags that ask for both reboot and shutdown reboot.
  if (flags & ewx_reboot) return "Reboot";
  if (flags & (ewx_shutdown | ewx_poweroff)) return "PowerOff";
  return {};
}

bool exit_windows(std::uint32_t flags) {
  const std::string method = exit_windows_method(flags | ewx_force);
  // Logoff alone (0) maps to no method, so it returns false before any bus connection is made.
  if (method.empty()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Not interactive: no password prompt; the login manager decides at once.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      method.c_str(), g_variant_new("(b)", FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // Any non-null reply counts as accepted; the error is cleared on both paths and the bus
  // reference released.
  const bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
  return ok;
}

std::string version_summary() {
  std::string system = "0.0";
  utsname u{};
  if (::uname(&u) == 0) {
    // "6.8.0-45-generic" -> "6.8"
    char* end = nullptr;
    const unsigned long major = std::strtoul(u.release, &end, 10);
    unsigned long minor = 0;
    // Without a dot after the major number the minor stays 0; if uname fails the whole system part
    // stays "0.0".
    if (end && *end == '.') minor = std::strtoul(end + 1, nullptr, 10);
    system = std::to_string(major) + "." + std::to_string(minor);
  }
  return "system version: " + system + " application version: " + app_version();
}

}  // namespace morvel
