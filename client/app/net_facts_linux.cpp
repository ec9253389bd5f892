/*
 * Reports whether any non-loopback interface is up with an IPv4 or IPv6 address, by walking the
 * getifaddrs list.
 */
#include "client/app/net_facts.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace morvel::app {

bool network_alive() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (ifaddrs* a = list; a && !alive; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    alive = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
  }
  // Freed before returning, whether or not a match was found.
  freeifaddrs(list);
  return alive;
}

}  // namespace morvel::app
