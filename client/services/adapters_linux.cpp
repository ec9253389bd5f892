/*
 * Builds the adapter list on Linux in two passes. The first pass reads each entry of
 * /sys/class/net for its name, index, hardware type, address length, up flag and whether it is
 * wireless. The list is then sorted by index. The second pass takes the list from getifaddrs and
 * adds each IPv4 address to the adapter whose name matches.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "client/services/adapters.h"

namespace morvel {

namespace {

// Reads the first number in file, in base 16 when hex is set. A missing file, an unreadable file
// or text that is not a number gives fallback.
int read_number(const std::filesystem::path& file, int fallback, bool hex = false) {
  std::ifstream in(file);
  int value = fallback;
  if (hex) in >> std::hex;
  if (!(in >> value)) return fallback;
  return value;
}

}  // namespace

std::vector<adapter_t> list_adapters() {
  namespace fs = std::filesystem;
  std::vector<adapter_t> out;
  std::error_code ec;
  // If the folder cannot be read, the loop ends with whatever adapters it has found so far; no
  // error is raised.
  for (fs::directory_iterator it("/sys/class/net", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path dir = it->path();
    adapter_t a;
    a.name = dir.filename().string();
    a.index = read_number(dir / "ifindex", 0);
    a.type = read_number(dir / "type", 0);
    a.address_bytes = read_number(dir / "addr_len", 0);
    // flags holds the interface flags as hexadecimal text, so it is parsed in base 16 before
    // IFF_UP is tested.
    a.up = (read_number(dir / "flags", 0, true) & IFF_UP) != 0;
    std::error_code wec;
    a.wireless = fs::exists(dir / "wireless", wec) || fs::exists(dir / "phy80211", wec);
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const adapter_t& x, const adapter_t& y) { return x.index < y.index; });

  ifaddrs* list = nullptr;
  // When the address list cannot be read, the adapters are still returned, each with no addresses.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* ia = list; ia; ia = ia->ifa_next) {
    // Entries without an address, without a name or with a family other than IPv4 are skipped.
    if (!ia->ifa_addr || ia->ifa_addr->sa_family != AF_INET || !ia->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(ia->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    // An added address may carry a label ("eth0:1"); it belongs to its adapter.
    std::string owner = ia->ifa_name;
    // "eth0:1" becomes "eth0". A name without ':' stays whole, because find gives npos and substr
    // up to npos keeps everything.
    owner = owner.substr(0, owner.find(':'));
    for (adapter_t& a : out) {
      // Every adapter with the owner's name gets the address, in the order getifaddrs lists it.
      if (a.name == owner) a.ipv4.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace morvel
