/*
 * Keeps a list of connections for each watched process and turns their byte counts into upload and
 * download rates. The poller's callbacks tcp_update and udp_update look up each reported
 * connection's flow counts and store how much they grew since the previous poll; compute_rates
 * then sums those growths per watched name and divides by the poll interval. prune, run repeatedly
 * by the timing task, drops entries whose process died or that went unreported for entry_lifetime,
 * together with their flows. Where both locks are held, connections_mutex_ is taken before
 * watch_mutex_. halt clears the shared prune guard before anything else stops, so a pending prune
 * cannot reach a monitor being destroyed.
 */
#include "client/netdiag/net_flow.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "client/netdiag/capture_report.h"
#include "common/sys/process.h"

namespace morvel::netdiag {

namespace {

std::uint64_t tick_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Gives 0 for text that is not a dotted IPv4 address.
std::uint32_t parse_dotted(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1 ? a.s_addr : 0;
}

std::string rate_text(float rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f bytes/s", static_cast<double>(rate));
  return text;
}

// The growth since the previous poll. A flow that is gone (the minute rule
// dropped it while its connection lives on, so it reads 0) or that started
// over reads less than before: its counts become the new baseline and the
// interval counts nothing, instead of a difference that wraps round.
void advance(conn_entry& e, const flow_counts_t& counts) {
  // Example: a baseline of 5000 sent and a new count of 7000 gives a delta of 2000; a new count of
  // 300 gives 0 and makes 300 the baseline. A drop in either direction zeroes both deltas.
  const bool restarted = counts.sent < e.sent || counts.received < e.received;
  e.sent_delta = restarted ? 0 : counts.sent - e.sent;
  e.received_delta = restarted ? 0 : counts.received - e.received;
  e.sent = counts.sent;
  e.received = counts.received;
}

std::int64_t ticks(std::chrono::milliseconds d) { return d.count() * task::ticks_per_millisecond; }

}  // namespace

// options_, flows_ and log_ are declared before poller_ and capture_, so they are already built
// when these use them; reordering the members would break that.
net_flow_t::net_flow_t(logger::log_func_t log, task::timing_task_t& timing, options_t options)
    : log_(std::move(log)),
      timing_(timing),
      options_(std::move(options)),
      poller_({options_.process, options_.poll_interval, options_.absent_interval}),
      capture_(flows_, log_, options_.capture_program),
      prune_guard_(std::make_shared<prune_guard_t>()) {}

// halt runs once, so an earlier stop makes this a no-op.
net_flow_t::~net_flow_t() { halt(); }

void net_flow_t::watch(const std::string& name) {
  std::lock_guard lock(watch_mutex_);
  // A name already watched keeps its current rates.
  watch_list_.try_emplace(name);
}

bool net_flow_t::start() {
  // A second call changes nothing.
  if (started_) return true;
  started_ = true;
  {
    std::lock_guard lock(prune_guard_->mutex);
    // The guard points at this monitor before the timer is scheduled, so even the first run finds
    // it.
    prune_guard_->monitor = this;
  }
  // The callback returns the delay prune reports, or 0 once halt has cleared the monitor.
  prune_timer_ = timing_.schedule(task::now_100ns() + ticks(options_.first_prune), [guard = prune_guard_] {
    std::lock_guard lock(guard->mutex);
    return guard->monitor ? guard->monitor->prune() : 0;
  });
  log_(logger::level_t::trace, "net_flow start...");
  poller_.set_callbacks([this] { compute_rates(); }, [this](const conn_info_t& c) { tcp_update(c); },
                        [this](const conn_info_t& c) { udp_update(c); });
  // Rates are kept for the watched process only, so packets are captured only
  // while it runs: at rest every packet of the machine would otherwise wake
  // the helper and the thread that reads it.
  poller_.set_presence([this](bool present) {
    if (present) capture_.start();
    else capture_.stop();
  });
  poller_.start();
  return true;
}

void net_flow_t::stop() {
  log_(logger::level_t::trace, "net_flow stop");
  halt();
}

void net_flow_t::halt() {
  // Both stop and the destructor arrive here; only the first call does the work.
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(prune_guard_->mutex);
    // Taking the guard's mutex waits for a prune already running to finish, so none starts or
    // continues after this.
    prune_guard_->monitor = nullptr;
  }
  if (prune_timer_) prune_timer_->cancel();
  // The poller stops before the capture, so no presence callback can start the capture again once
  // it is stopped.
  poller_.stop();
  capture_.stop();
}

bool net_flow_t::get_rates(const std::string& name, float& up, float& down) const {
  std::lock_guard lock(watch_mutex_);
  const auto it = watch_list_.find(name);
  if (it == watch_list_.end()) return false;
  up = it->second.up;
  down = it->second.down;
  return true;
}

bool net_flow_t::watched(const std::string& name) const {
  std::lock_guard lock(watch_mutex_);
  return watch_list_.count(name) != 0;
}

std::list<conn_entry> net_flow_t::entries(const std::string& name) const {
  std::lock_guard lock(connections_mutex_);
  const auto it = process_connections_.find(name);
  // Returns a copy taken under the lock, so callers never touch the live list.
  return it == process_connections_.end() ? std::list<conn_entry>() : it->second;
}

void net_flow_t::tcp_update(const conn_info_t& info) {
  conn_entry entry;
  entry.local_address = dotted_ipv4(info.local_address);
  entry.remote_address = dotted_ipv4(info.remote_address);
  entry.local_port = info.local_port;
  // A connection with no remote address, such as a listening socket, keys its flow with remote
  // port 0 as well.
  entry.remote_port = info.remote_address == 0 ? 0 : info.remote_port;
  entry.pid = info.pid;
  entry.process_name = process_name(info.pid).value_or("");
  // watched takes watch_mutex_ before connections_mutex_ is locked. compute_rates holds them the
  // other way round, so taking both here would risk a deadlock.
  if (!watched(entry.process_name)) return;
  entry.protocol = "TCP";
  entry.tick = tick_ms();
  flow_key_t key{protocol_tcp, info.local_address, info.remote_address, info.local_port, entry.remote_port};
  // A flow missing from the table counts as 0 sent and 0 received.
  const flow_counts_t counts = flows_.lookup_flow(key).value_or(flow_counts_t{});

  std::lock_guard lock(connections_mutex_);
  auto& list = process_connections_[entry.process_name];
  for (conn_entry& e : list) {
    if (e.protocol == entry.protocol && e.local_address == entry.local_address && e.local_port == entry.local_port &&
        e.remote_address == entry.remote_address && e.remote_port == entry.remote_port) {
      e.process_name = entry.process_name;
      e.pid = entry.pid;
      e.tick = entry.tick;
      advance(e, counts);
      return;
    }
  }
  // A new entry's counts become its baseline and its deltas stay 0, so its first interval adds
  // nothing to the rates.
  entry.sent = counts.sent;
  entry.received = counts.received;
  list.push_back(entry);
}

void net_flow_t::udp_update(const conn_info_t& info) {
  conn_entry entry;
  entry.local_address = dotted_ipv4(info.local_address);
  entry.local_port = info.local_port;
  entry.pid = info.pid;
  entry.process_name = process_name(info.pid).value_or("");
  if (!watched(entry.process_name)) return;
  entry.protocol = "UDP";
  entry.tick = tick_ms();
  // UDP flows are keyed by the local side only; remote address and port are 0.
  flow_key_t key{protocol_udp, info.local_address, 0, info.local_port, 0};
  const flow_counts_t counts = flows_.lookup_flow(key).value_or(flow_counts_t{});

  std::lock_guard lock(connections_mutex_);
  const auto found = process_connections_.find(entry.process_name);
  if (found == process_connections_.end()) {
    // The first entry of a process comes without its remote side.
    entry.sent = counts.sent;
    entry.received = counts.received;
    process_connections_[entry.process_name].push_back(entry);
    return;
  }
  for (conn_entry& e : found->second) {
    // Only the local address and port identify a UDP entry, so a socket stays one entry whoever it
    // talks to.
    if (e.protocol == entry.protocol && e.local_address == entry.local_address && e.local_port == entry.local_port) {
      e.process_name = entry.process_name;
      e.pid = entry.pid;
      e.tick = entry.tick;
      // The remote side comes from the key and is therefore always the zero address and port.
      e.remote_address = dotted_ipv4(key.remote_address);
      e.remote_port = key.remote_port;
      advance(e, counts);
      return;
    }
  }
  entry.remote_address = dotted_ipv4(key.remote_address);
  entry.remote_port = key.remote_port;
  entry.sent = counts.sent;
  entry.received = counts.received;
  found->second.push_back(entry);
}

void net_flow_t::compute_rates() {
  // The configured interval, not the measured one, is used: at 5000 ms, deltas summing to 10000
  // bytes give 2000 bytes/s.
  const float seconds = static_cast<float>(options_.poll_interval.count()) / 1000.0f;
  std::lock_guard lock(connections_mutex_);
  for (const auto& [name, list] : process_connections_) {
    float up = 0;
    float down = 0;
    {
      std::lock_guard watch_lock(watch_mutex_);
      const auto it = watch_list_.find(name);
      // Entries exist only for names that were watched when they were reported, so this mainly
      // skips names no longer listed.
      if (it == watch_list_.end()) continue;
      std::uint32_t sent = 0;
      std::uint32_t received = 0;
      for (const conn_entry& e : list) {
        sent += e.sent_delta;
        received += e.received_delta;
      }
      up = static_cast<float>(sent) / seconds;
      down = static_cast<float>(received) / seconds;
      it->second.up = up;
      it->second.down = down;
    }
    log_(logger::level_t::debug,
         logger::format("the process[%s]:up= %s,down= %s", name, rate_text(up), rate_text(down)));
  }
}

std::int64_t net_flow_t::prune() {
  const std::uint64_t now = tick_ms();
  const auto lifetime = static_cast<std::uint64_t>(options_.entry_lifetime.count());
  std::lock_guard lock(connections_mutex_);
  for (auto& [name, list] : process_connections_) {
    for (auto it = list.begin(); it != list.end();) {
      // An entry stays only while its pid lives and it was reported within entry_lifetime: a tick
      // of 1000 at now 12000 with a lifetime of 10000 is 11000 old, so it goes.
      if (process_alive(it->pid) && now - it->tick <= lifetime) {
        ++it;
        continue;
      }
      // The key is rebuilt from the stored text. A UDP entry's remote parts parse to 0, matching
      // the key udp_update looked up.
      const flow_key_t key{it->protocol == "TCP" ? protocol_tcp : protocol_udp, parse_dotted(it->local_address),
                           parse_dotted(it->remote_address), it->local_port, it->remote_port};
      it = list.erase(it);
      // With its flow removed, a connection seen again starts counting from 0 and becomes a new
      // baseline.
      flows_.remove_flow(key);
    }
  }
  // With nothing to prune (the streaming client not seen) a look now and then will do.
  const bool any = std::any_of(process_connections_.begin(), process_connections_.end(),
                               [](const auto& named) { return !named.second.empty(); });
  // The return value is the next prune's delay in ticks: prune_interval while any entry is left,
  // idle_prune_interval otherwise.
  return ticks(any ? options_.prune_interval : options_.idle_prune_interval);
}

}  // namespace morvel::netdiag
