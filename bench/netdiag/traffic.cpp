// Loopback traffic for the traffic monitor's benchmark.
//   traffic sink <port-file>                 listens on 127.0.0.1, writes its port to the file,
//                                            reads everything from one connection
//   traffic send <port> <bytes/s> <seconds> [piece]
//                                            sends at that pace (checked every 5 ms), then exits
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Runs as one end of a single loopback TCP connection, picked by the first argument. The sink's
// port reaches the sender only through the port file, which the starting program reads and passes
// on. Exit codes 3 and 4 mark a failed connect or send, and 2 marks bad arguments.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "sink") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    // The port was left zero, so bind took a free one; getsockname reads back which.
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (FILE* f = std::fopen(argv[2], "w")) {
      std::fprintf(f, "%u\n", ntohs(a.sin_port));
      std::fclose(f);
    }
    const int c = ::accept(fd, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    // Ends when the sender closes (recv returns 0) or on an error.
    while (::recv(c, buffer.data(), buffer.size(), 0) > 0) {
    }
    return 0;
  }
  if (argc >= 5 && std::string(argv[1]) == "send") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 3;
    const double rate = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    const std::size_t piece = argc >= 6 ? static_cast<std::size_t>(std::atol(argv[5])) : 65536;
    const std::vector<char> data(piece, 'x');
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    double sent = 0;
    for (;;) {
      const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
      if (elapsed >= seconds) break;
      // Catches up to rate times elapsed. For example, at 1e6 bytes/s, 0.1 s in, with 90000 sent,
      // eight 1400-byte pieces bring it to 101200, so the total can run ahead by up to one piece.
      while (sent < rate * elapsed) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return 4;
        sent += static_cast<double>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%.0f\n", sent);
    return 0;
  }
  std::fprintf(stderr, "usage: traffic sink <port-file> | traffic send <port> <bytes/s> <seconds> [piece]\n");
  return 2;
}
