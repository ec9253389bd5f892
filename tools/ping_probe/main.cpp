// ping_probe [--command ping|s_ping] '<parameter JSON>'
// Runs the probes of the page command once, as the client would, and prints
// the ICMP socket this process may open ("icmp=raw", "icmp=datagram" or
// "icmp=none") and then the reply the page would receive.
#include <cstdio>
#include <string>
#include <thread>

#include "client/netdiag/icmp_pinger.h"
#include "client/services/ping_command.h"

int main(int argc, char** argv) {
  std::string command = "ping";
  std::string param;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--command" && i + 1 < argc) {
      command = argv[++i];
    } else {
      param = arg;
    }
  }
  const char* kind = "none";
  {
    morvel::netdiag::icmp_pinger_t pinger;
    if (pinger.socket_kind() == morvel::netdiag::icmp_socket_t::raw) kind = "raw";
    if (pinger.socket_kind() == morvel::netdiag::icmp_socket_t::datagram) kind = "datagram";
  }
  std::printf("icmp=%s\n", kind);
  const unsigned threads = std::thread::hardware_concurrency();
  task::ThreadPool pool(threads == 0 ? 1 : threads);
  std::printf("%s\n", morvel::run_ping(command, param, pool, logger::null_log()).c_str());
  return 0;
}
