// A stand-in for the streaming client's traffic: connects over TCP to
// 127.0.0.1:<tcp port>, opens a UDP socket and says hello to
// 127.0.0.1:<udp port>, prints "ready <udp local port>", then follows
// commands read line by line from standard input:
//   tcp <count> <size>   writes count pieces of size bytes on the connection
//   udp <count> <size>   sends count datagrams of size bytes
//   drain <bytes>        reads that many bytes from the connection
//   close                closes the connection
// and prints "done" after each. Ends at the end of its input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  sockaddr_in tcp_peer{};
  tcp_peer.sin_family = AF_INET;
  tcp_peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  tcp_peer.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  sockaddr_in udp_peer = tcp_peer;
  udp_peer.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));

  int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(tcp, reinterpret_cast<sockaddr*>(&tcp_peer), sizeof tcp_peer) != 0) return 3;
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &length);
  ::sendto(udp, "hello", 5, 0, reinterpret_cast<sockaddr*>(&udp_peer), sizeof udp_peer);
  std::printf("ready %u\n", ntohs(local.sin_port));
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    long count = 0;
    long size = 0;
    words >> command >> count >> size;
    if (command == "tcp" || command == "udp") {
      const std::vector<char> piece(static_cast<std::size_t>(size), 'x');
      for (long i = 0; i < count; ++i) {
        if (command == "tcp") {
          if (::send(tcp, piece.data(), piece.size(), MSG_NOSIGNAL) != size) return 4;
        } else {
          ::sendto(udp, piece.data(), piece.size(), 0, reinterpret_cast<sockaddr*>(&udp_peer), sizeof udp_peer);
        }
      }
    } else if (command == "drain") {
      std::vector<char> buffer(65536);
      long left = count;
      while (left > 0) {
        const ssize_t n = ::recv(tcp, buffer.data(), std::min<long>(left, 65536), 0);
        if (n <= 0) return 5;
        left -= n;
      }
    } else if (command == "close") {
      ::close(tcp);
      tcp = -1;
    }
    std::printf("done\n");
    std::fflush(stdout);
  }
  return 0;
}
