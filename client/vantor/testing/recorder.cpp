// A stand-in program for launch tests: it records how it was started (working
// folder and arguments, one per line) in $ORBIN_RECORD_DIR/run.<pid>. Given
// "-port N" it connects to the link on 127.0.0.1:N and ends when the link is
// closed, like the streaming client, leaving $ORBIN_RECORD_DIR/end.<pid>; with ORBIN_RECORD_STUBBORN set it stays
// until killed instead. With ORBIN_RECORD_CHATTY set it sends delay 5, idle
// time 77 and a status whose text is that variable's value, again and again
// while connected.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "client/vantor/packet.h"

int main(int argc, char** argv) {
  const char* dir = std::getenv("ORBIN_RECORD_DIR");
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-port") == 0) port = std::atoi(argv[i + 1]);
  }
  int fd = -1;
  if (port > 0) {
    // Connected before the record appears, so a test that sees the record
    // may rely on the connection.
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (dir) {
    const std::string base = std::string(dir) + "/run." + std::to_string(::getpid());
    {
      std::ofstream out(base + ".tmp");
      char cwd[4096] = {0};
      if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
      out << cwd << '\n';
      for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
      out << (fd >= 0 ? "connected" : "unconnected") << '\n';
    }
    std::rename((base + ".tmp").c_str(), base.c_str());
  }
  if (fd >= 0) {
    const char* chatty = std::getenv("ORBIN_RECORD_CHATTY");
    std::string packets;
    if (chatty) {
      using namespace morvel::vantor;
      packets = *encode_packet(type_delay, R"({"Delay":5})") + *encode_packet(type_no_op_time, R"({"no_op_time":77})") +
                *encode_packet(type_status, std::string(R"({"Status":1,"Retry":0,"MSG":")") + chatty + "\"}");
    }
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (chatty && ::poll(&p, 1, 0) == 0) {
        if (::send(fd, packets.data(), packets.size(), MSG_NOSIGNAL) <= 0) break;
        continue;
      }
      if (::read(fd, buffer, sizeof buffer) <= 0) break;
    }
    ::close(fd);
    if (!std::getenv("ORBIN_RECORD_STUBBORN")) {
      // Left by itself once the link closed.
      if (dir) std::ofstream(std::string(dir) + "/end." + std::to_string(::getpid())) << "end\n";
      return 0;
    }
  }
  if (std::getenv("ORBIN_RECORD_STUBBORN") || std::getenv("ORBIN_RECORD_STAY")) {
    for (;;) ::pause();
  }
  return 0;
}
