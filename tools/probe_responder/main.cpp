// probe_responder [--address A] [--port P] [--status N] [--silent]
// Answers OPTIONS /ping (204 unless --status says otherwise) until SIGINT or
// SIGTERM. Prints "listening on A:P" once it accepts connections.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tools/probe_responder/probe_responder.h"

int main(int argc, char** argv) {
  orbin_tools::responder_options_t options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--address" && has_value) {
      options.address = argv[++i];
    } else if (arg == "--port" && has_value) {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--status" && has_value) {
      options.status = std::atoi(argv[++i]);
    } else if (arg == "--silent") {
      options.silent = true;
    } else {
      std::fprintf(stderr, "usage: %s [--address A] [--port P] [--status N] [--silent]\n", argv[0]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  try {
    orbin_tools::probe_responder_t responder(options);
    std::printf("listening on %s:%u\n", options.address.c_str(), static_cast<unsigned>(responder.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    responder.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "probe_responder: %s\n", e.what());
    return 1;
  }
  return 0;
}
