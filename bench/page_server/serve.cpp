// Serves a folder with the page server's HTTP core until SIGINT or SIGTERM.
// Usage: page_server_bench_serve <folder> <port> [threads]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "client/browser/page_server/server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <port> [threads]\n", argv[0]);
    return 2;
  }
  // Block the stop signals before any thread exists, so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  morvel::page::server_options_t options;
  options.static_dir = argv[1];
  options.endpoints.emplace_back("127.0.0.1", argv[2]);
  const unsigned hardware = std::thread::hardware_concurrency();
  options.thread_count = argc > 3 ? std::atoi(argv[3]) : static_cast<int>(hardware > 0 ? hardware : 1);
  options.max_req_buf_size = 10485760;
  options.keep_alive_timeout = 10;
  options.on_error = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };

  morvel::page::server_t server(options);
  bool served = false;
  std::thread runner([&] {
    served = server.run();
    if (!served) kill(getpid(), SIGTERM);  // wake the waiting main thread
  });
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  runner.join();
  return served ? 0 : 1;
}
