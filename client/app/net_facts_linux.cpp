#include "client/app/net_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>

namespace morvel::app {

namespace {
bool is_ethernet(const std::string& name) {
  std::ifstream type("/sys/class/net/" + name + "/type");
  int t = 0;
  if (!(type >> t) || t != 1) return false;
  std::error_code ec;
  return !std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec);
}
}  // namespace

bool network_alive() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (ifaddrs* a = list; a && !alive; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    alive = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
  }
  freeifaddrs(list);
  return alive;
}

std::string first_ethernet_ip() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string ip;
  for (ifaddrs* a = list; a && ip.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (!is_ethernet(a->ifa_name)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ip = text;
  }
  freeifaddrs(list);
  return ip;
}

}  // namespace morvel::app
