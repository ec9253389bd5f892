/*
 * Runs a background thread that looks for the watched process by name and, while it is running,
 * reads the kernel's TCP and UDP socket tables on each pass. Only rows whose inode is one of the
 * process's open sockets are kept, and they are handed to the callbacks on that thread. mutex_ and
 * wake_ guard stop_ and look_now_, so stop() and look_now() can cut either wait short. Callbacks
 * must be set before start(), since the thread reads them without locking.
 */
#include "client/netdiag/conn_poller.h"

#include <vector>

#include "common/crash/thread_stack.h"

namespace morvel::netdiag {

connection_poller_t::connection_poller_t(options_t options) : options_(std::move(options)) {}

connection_poller_t::~connection_poller_t() { stop(); }

void connection_poller_t::set_callbacks(std::function<void()> after_pass, conn_callback_t tcp,
                                        conn_callback_t udp) {
  after_pass_ = std::move(after_pass);
  on_tcp_ = std::move(tcp);
  on_udp_ = std::move(udp);
}

void connection_poller_t::set_presence(std::function<void(bool)> presence) { on_presence_ = std::move(presence); }

void connection_poller_t::start() {
  // A second start() while the thread exists does nothing. Clearing stop_ lets a poller that was
  // stopped and joined run again.
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = morvel::start_thread([this] { run(); });
}

void connection_poller_t::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The thread tests stop_ under the mutex, so it either sees true before waiting or is woken by
  // this notify; the join cannot hang on a full interval.
  if (thread_.joinable()) thread_.join();
}

bool connection_poller_t::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // The predicate form returns true when stop_ is set before the timeout, so the negation gives
  // false on stop and true after a full sleep.
  return !wake_.wait_for(lock, d, [this] { return stop_; });
}

void connection_poller_t::look_now() {
  {
    std::lock_guard lock(mutex_);
    look_now_ = true;
  }
  wake_.notify_all();
}

void connection_poller_t::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    const std::uint32_t pid = processes_.first(options_.process);
    pid_.exchange(pid);
    // present_ changes only on a transition, so on_presence_ fires once per change, not once per
    // look.
    if ((pid != 0) != present_) {
      present_ = pid != 0;
      if (on_presence_) on_presence_(present_);
    }
    if (pid == 0) {
      std::unique_lock lock(mutex_);
      // A look_now() made while the process was present stays set, so the next absent wait returns
      // at once; clearing it afterwards limits each request to one early look.
      wake_.wait_for(lock, options_.absent_interval, [this] { return stop_ || look_now_; });
      if (stop_) return;
      look_now_ = false;
      continue;
    }
    pass(pid);
    // after_pass_ runs one interval after the pass, and is skipped when stop() ends that sleep.
    if (!sleep_for(options_.interval)) return;
    if (after_pass_) after_pass_();
  }
}

void connection_poller_t::pass(std::uint32_t pid) {
  const std::set<std::uint64_t> inodes = socket_inodes(pid);
  // Inode 0 never counts as owned, even if the set held it.
  const auto owned = [&inodes](const socket_row_t& row) { return row.inode != 0 && inodes.count(row.inode) != 0; };

  std::vector<conn_info_t> tcp;
  for (const bool ipv6 : {false, true}) {
    for (const socket_row_t& row : parse_proc_net(read_proc_file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"), ipv6)) {
      if (!owned(row) || row.state == tcp_state_time_wait) continue;
      conn_info_t info;
      info.protocol = 6;
      info.state = row.state;
      info.local_address = row.local_address;
      info.remote_address = row.remote_address;
      info.local_port = row.local_port;
      info.remote_port = row.remote_port;
      info.pid = pid;
      tcp.push_back(info);
    }
  }
  if (on_tcp_) {
    for (const conn_info_t& info : tcp) on_tcp_(info);
  }

  for (const bool ipv6 : {false, true}) {
    for (const socket_row_t& row : parse_proc_net(read_proc_file(ipv6 ? "/proc/net/udp6" : "/proc/net/udp"), ipv6)) {
      if (!owned(row)) continue;
      conn_info_t info;
      info.protocol = 17;
      info.local_address = row.local_address;
      info.local_port = row.local_port;
      info.pid = pid;
      if (on_udp_) on_udp_(info);
      // This return ends both loops, so at most one UDP endpoint is reported per pass: the first
      // owned IPv4 row, else the first mapped row of udp6.
      return;  // only the first endpoint
    }
  }
}

}  // namespace morvel::netdiag
