// orbin_capture: the traffic monitor's packet capture. Takes no argument,
// clears its environment, opens its sockets, drops every privilege and then
// writes to its standard output, as capture_report.h describes, the bytes of
// each packet of a socket owned by the user who runs it. Ends when that
// output's reader goes away.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "client/netdiag/capture/owner_filter.h"
#include "client/netdiag/capture/packet_source.h"
#include "client/netdiag/capture/privileges.h"
#include "client/netdiag/capture/report_batch.h"
#include "client/netdiag/capture/socket_owner.h"
#include "client/netdiag/capture_report.h"

namespace {

using namespace morvel::netdiag;

// Without address events, addresses are re-read at most this often, and only
// when packets arrive.
constexpr auto address_reread_interval = std::chrono::seconds(5);

// Writes all of text, waiting while the pipe is full; false once the reader
// has gone (or the output fails otherwise).
bool write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{1, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

int fail(const std::string& why) {
  write_all(format_failure(why));
  return 1;
}

}  // namespace

int main(int argc, char**) {
  leave_callers_state();
  if (argc != 1) return fail("takes no arguments");

  packet_source_t source;
  if (const std::string why = source.open(); !why.empty()) return fail(why);
  socket_owner_t owners;
  if (!owners.ready()) return fail("no socket table (sock_diag)");
  if (const std::string why = drop_privileges(); !why.empty()) return fail(why);

  owner_filter_t filter(static_cast<std::uint32_t>(::getuid()),
                        [&owners](const endpoint_pair_t& pair) { return owners.lookup(pair); });
  if (!write_all(std::string(report_greeting) + '\n')) return 0;

  using clock = owner_filter_t::clock_t;
  auto addresses_read = clock::now();
  std::vector<report_record_t> records;
  std::string out;
  // Sleeps until a packet, an address change or the reader's end: no clock.
  for (;;) {
    pollfd p[3] = {{source.packet_fd(), POLLIN, 0}, {1, 0, 0}, {source.address_fd(), POLLIN, 0}};
    const int ready = ::poll(p, source.address_fd() >= 0 ? 3 : 2, -1);
    if (ready < 0 && errno != EINTR) return fail("poll failed");
    if (ready <= 0) continue;
    if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return 0;
    const auto now = clock::now();
    if (source.address_fd() >= 0) {
      if ((p[2].revents & POLLIN) && source.drain_address_events()) source.re_read();
    } else if (now - addresses_read >= address_reread_interval) {
      source.re_read();
      addresses_read = now;
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    records.clear();
    source.receive([&](const std::uint8_t* ip, std::size_t size) {
      if (const auto packet = parse_ip_head(ip, size)) filter.judge(*packet, source.addresses(), now, records);
    });
    if (records.empty()) continue;
    out.clear();
    for (const auto& r : coalesce(records)) out += format_report(r);
    if (!write_all(out)) return 0;
  }
}
