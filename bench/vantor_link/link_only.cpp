// The link's own share of the streaming benchmark: the same status packets
// through vantor_link_t, the control's status callback and the page lane into
// a delivery function, with no browser. Prints one line of JSON:
// {"paced_median_ms","paced_p99_ms","paced_delivered","burst_per_s","burst_delivered"}.
// Usage: link_only [packets] [paced rate per second]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/bridge/json_text.h"
#include "client/services/task_lane.h"
#include "client/vantor/packet.h"
#include "client/vantor/vantor_control.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Milliseconds on the steady clock; the send time in each packet and the delivery time both come
// from here, so their difference is a latency measured on one clock in one process.
double now_ms() {
  return std::chrono::duration<double, std::milli>(clock_type::now().time_since_epoch()).count();
}

// The send time goes into MSG with four decimals, and deliver reads it back from
// content.data.ips.msg to compute latency.
std::string status_packet(int i) {
  char body[128];
  std::snprintf(body, sizeof body, R"({"Status":0,"Retry":%d,"MSG":"%.4f"})", i, now_ms());
  return *morvel::vantor::encode_packet(morvel::vantor::type_status, body, 1);
}

// Shared by deliver, which runs on the page lane's thread, and main, which waits; every field is
// read or written only under mutex, and changed is notified after each delivery.
struct sink_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> latency;
  double last = 0;
};

// Returns false if 60 seconds pass before n deliveries have arrived.
bool wait_count(sink_t& sink, std::size_t n) {
  std::unique_lock lock(sink.mutex);
  return sink.changed.wait_for(lock, std::chrono::seconds(60), [&] { return sink.latency.size() >= n; });
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are clamped: "500" packets becomes 1000, a missing argument gives 20000.
  const int count = std::clamp(argc > 1 ? std::atoi(argv[1]) : 20000, 1000, 200000);
  const int rate = std::clamp(argc > 2 ? std::atoi(argv[2]) : 10000, 100, 100000);

  sink_t sink;
  morvel::task_lane_t page_lane, video_lane;
  morvel::vantor_link_t link(logger::null_log(), {0, 1 << 20});
  morvel::vantor_control_t::collaborators_t parts;
  parts.page_lane = [&](std::function<void()> t) { page_lane.push(std::move(t)); };
  parts.video_lane = [&](std::function<void()> t) { video_lane.push(std::move(t)); };
  // Messages that fail either JSON parse are dropped without a record, so the count waited for is
  // then never reached and wait_count runs out its 60 seconds.
  parts.deliver = [&](const std::string& json) {
    const double at = now_ms();
    Json::Value message, content;
    if (!morvel::parse_json(json, message) || !morvel::parse_json(message["content"].asString(), content)) return;
    const double sent = std::atof(content["data"]["ips"]["msg"].asCString());
    std::lock_guard lock(sink.mutex);
    sink.latency.push_back(at - sent);
    sink.last = at;
    sink.changed.notify_all();
  };
  morvel::vantor_control_t control(link, std::move(parts));
  // Callbacks are installed and the page lane started before the link starts, so the first packet
  // already has somewhere to go.
  control.install_callbacks();
  page_lane.start();
  if (!link.start()) return 1;

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(link.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto send_all = [&](const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, 0);
      if (n <= 0) std::exit(1);
      at += static_cast<std::size_t>(n);
    }
  };

  // Paced, in 1 ms batches.
  const auto start = clock_type::now();
  for (int sent = 0; sent < count;) {
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    // The packets owed by now, plus one so the first goes at once: at 10000 per second and 1.5 ms
    // elapsed, due is 15 + 1 = 16, capped at count.
    const int due = std::min(count, static_cast<int>(elapsed * rate) + 1);
    if (due > sent) {
      std::string batch;
      for (; sent < due; ++sent) batch += status_packet(sent);
      send_all(batch);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  wait_count(sink, count);
  std::vector<double> paced;
  {
    std::lock_guard lock(sink.mutex);
    // Swapping leaves sink.latency empty, so the burst phase counts only its own deliveries
    // against the same count.
    paced.swap(sink.latency);
  }
  std::sort(paced.begin(), paced.end());

  // Burst.
  const double burst_start = now_ms();
  // The burst sends batches of 50 packets back to back, with no pacing.
  for (int i = 0; i < count; i += 50) {
    std::string batch;
    for (int j = i; j < std::min(count, i + 50); ++j) batch += status_packet(j);
    send_all(batch);
  }
  wait_count(sink, count);
  double burst_rate = 0;
  std::size_t burst_delivered = 0;
  {
    std::lock_guard lock(sink.mutex);
    burst_delivered = sink.latency.size();
    // Deliveries divided by the seconds from burst start to the last delivery: 20000 in 400 ms
    // gives 50000 per second; the 1e-9 floor prevents division by zero.
    burst_rate = burst_delivered / std::max(1e-9, (sink.last - burst_start) / 1000);
  }
  ::close(fd);
  link.stop();
  page_lane.stop();

  // Lower nearest-rank percentile: with 20000 samples, q = 0.99 picks index 19799 of the sorted
  // latencies.
  const auto at = [&](double q) { return paced.empty() ? 0.0 : paced[static_cast<std::size_t>(q * (paced.size() - 1))]; };
  std::printf(R"({"paced_median_ms":%.3f,"paced_p99_ms":%.3f,"paced_delivered":%zu,"burst_per_s":%.0f,"burst_delivered":%zu})"
              "\n",
              at(0.5), at(0.99), paced.size(), burst_rate, burst_delivered);
  return 0;
}
