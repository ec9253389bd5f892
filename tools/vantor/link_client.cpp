/*
 * Runs the client link on its own thread. start creates an eventfd and the thread; run connects
 * over loopback, sends a connecting status, then each second sends the TCP round trip, the idle
 * seconds since note_input and a connected status, and between reports polls the socket and the
 * eventfd, logging received packets. stop sets stop_, writes the eventfd to wake the poll, joins,
 * and only then closes both descriptors. on_closed_ runs on the link thread when the client closes
 * the link or a send fails.
 */
#include "tools/vantor/link_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "client/vantor/packet.h"

namespace vantor {

using namespace morvel::vantor;

namespace {

// Our own connection states, reported in status packets.
constexpr int status_connected = 0;
// Sent once right after connecting; the first report then moves the status to status_connected.
constexpr int status_connecting = 1;

constexpr std::uint16_t aux_channel = 0;

// A monotonic clock, so report timing and idle seconds do not jump when the wall clock is set.
long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

link_client_t::link_client_t(log_t& log, std::function<void()> on_closed)
    : log_(log), on_closed_(std::move(on_closed)), last_input_ms_(steady_ms()) {}

link_client_t::~link_client_t() { stop(); }

void link_client_t::start(std::uint16_t port) {
  // Created before the thread starts, so stop can wake it out of poll.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this, port] { run(port); });
}

void link_client_t::stop() {
  // Set before the wake, so the thread either sees the flag at its loop check or is woken from
  // poll.
  stop_.store(true);
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }
  // Descriptors are closed only after the join, so the thread never uses a closed one; a second
  // call finds nothing left to do.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

void link_client_t::note_input() { last_input_ms_.store(steady_ms()); }

bool link_client_t::connect_link(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The client listens before it starts us; a few tries cover a slow start.
  for (int attempt = 0; attempt < 50 && !stop_.load(); ++attempt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pollfd p{wake_fd_, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  return false;
}

bool link_client_t::send_packet(std::uint16_t type, const std::string& body) {
  const auto packet = encode_packet(type, body, aux_channel);
  // An empty result from encode_packet counts as a failed send.
  if (!packet) return false;
  std::size_t sent = 0;
  while (sent < packet->size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the loop resends
    // what a partial send left.
    const ssize_t n = ::send(fd_, packet->data() + sent, packet->size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool link_client_t::set_status(int status, int retry, const std::string& msg) {
  // An unchanged status is not resent; status_ starts at -1, so the first call always sends.
  if (status == status_) return true;
  status_ = status;
  log_.write("info", "state " + std::to_string(status) + " " + msg);
  return send_packet(type_status, "{\"Status\":" + std::to_string(status) + ",\"Retry\":" + std::to_string(retry) +
                                      ",\"MSG\":\"" + msg + "\"}");
}

double link_client_t::round_trip_ms() const {
  // The kernel's smoothed round trip of our packets and the client's
  // acknowledgements on this connection.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  // tcpi_rtt is in microseconds: 1500 becomes 1.5 ms; a failed query reports 0.
  return info.tcpi_rtt / 1000.0;
}

void link_client_t::run(std::uint16_t port) {
  if (!connect_link(port)) {
    if (!stop_.load()) log_.write("error", "no link to 127.0.0.1:" + std::to_string(port));
    return;
  }
  log_.write("info", "link connected to 127.0.0.1:" + std::to_string(port));
  bool ok = set_status(status_connecting, 0, "connecting");
  packet_reader_t reader;
  // Set to now, so the first report goes out at once.
  long long next_report = steady_ms();
  while (ok && !stop_.load()) {
    const long long now = steady_ms();
    if (now >= next_report) {
      char delay[64];
      std::snprintf(delay, sizeof delay, "{\"Delay\":%.3f}", round_trip_ms());
      // Whole seconds, truncated: 2500 ms since the last input reports 2.
      const long long idle_s = (now - last_input_ms_.load()) / 1000;
      ok = send_packet(type_delay, delay) &&
           send_packet(type_no_op_time, "{\"no_op_time\":" + std::to_string(idle_s) + "}") &&
           set_status(status_connected, 0, "connected");
      next_report = now + 1000;
      continue;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // The timeout is the time left to the next report; a failed poll, such as one interrupted by a
    // signal, just loops.
    if (::poll(fds, 2, static_cast<int>(next_report - now)) < 0) continue;
    // The eventfd is never read, so once written it stays readable.
    if (fds[1].revents) break;  // we are quitting
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    // Zero (an orderly close) or an error both end the thread without the "link lost" path.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      log_.write("info", "link closed by the client");
      on_closed_();
      return;
    }
    std::vector<packet_t> packets;
    // The reader keeps a partial packet across reads and appends only complete ones.
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), packets);
    for (const auto& p : packets) {
      if (p.type == type_video_config) {
        log_.write("info", "video config: " + p.body);
      } else {
        log_.write("warn", "unknown packet type " + std::to_string(p.type));
      }
    }
  }
  // Only a failed send gets here with ok false; a stop ends the loop without calling on_closed_.
  if (!ok) {
    log_.write("error", "link lost");
    on_closed_();
  }
}

}  // namespace vantor
