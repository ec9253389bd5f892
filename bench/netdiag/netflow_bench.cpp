// The traffic monitor's cost and accuracy.
// 1. CPU: about 1 Gbit/s of loopback TCP between two processes for a few
//    seconds, once without the monitor and once with it running (as in the
//    client: poller and capture helper); reports the monitor's CPU (with its
//    helper's) and the whole
//    machine's CPU for the traffic with the monitor against without it.
// 2. Accuracy: a stand-in for the streaming client sends at a known rate;
//    the rate the monitor reports against the real one.
// Runs inside a private network namespace when it can make one; needs the
// right to capture (root, or the namespace's own root).
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/netdiag/net_flow.h"
#include "client/netdiag/testing/netns.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// This process's and its reaped children's (the capture helper's, once the
// monitor has stopped it, and the traffic processes').
double self_cpu() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return cpu_seconds(self) + cpu_seconds(children);
}

pid_t spawn(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// CPU seconds of a child once it has ended.
double reap(pid_t pid) {
  int status = 0;
  rusage r{};
  ::wait4(pid, &status, 0, &r);
  return cpu_seconds(r);
}

struct run_t {
  double traffic_cpu = 0;  // both traffic processes
  double wall = 0;
};

// One paced run of a sender (the program `sender`, named as given) into a sink.
run_t traffic(const std::string& sender_program, double rate, double seconds, std::size_t piece) {
  const std::string program = TRAFFIC_PATH;
  const fs::path port_file = fs::temp_directory_path() / ("netflow-bench-port-" + std::to_string(::getpid()));
  fs::remove(port_file);
  const pid_t sink = spawn({program, "sink", port_file.string()});
  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream(port_file) >> port;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t sender = spawn({sender_program, "send", port, std::to_string(rate), std::to_string(seconds),
                              std::to_string(piece)});
  run_t r;
  r.traffic_cpu = reap(sender);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.traffic_cpu += reap(sink);
  fs::remove(port_file);
  return r;
}

// Loopback's MTU in the private namespace: 1500 gives the packet rate of a
// real Ethernet link at the same bit rate, 65536 loopback's default.
// Segmentation offload is switched off with it, or loopback would carry
// 64 KiB segments whatever the MTU.
bool set_loopback_mtu(int mtu) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_mtu = mtu;
  bool ok = fd >= 0 && ::ioctl(fd, SIOCSIFMTU, &request) == 0;
  const bool offload = mtu > 1500;
  for (const std::uint32_t command : {ETHTOOL_STSO, ETHTOOL_SGSO}) {
    ethtool_value value{command, offload ? 1u : 0u};
    request.ifr_data = reinterpret_cast<char*>(&value);
    ok = ok && ::ioctl(fd, SIOCETHTOOL, &request) == 0;
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

// Whether a capture helper of this process runs, within a bound.
bool wait_for_capture() {
  const std::string parent = std::to_string(::getpid());
  for (int i = 0; i < 500; ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream status(entry.path() / "status");
      std::string line, name, ppid;
      while (std::getline(status, line)) {
        if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
        if (line.rfind("PPid:\t", 0) == 0) ppid = line.substr(6);
      }
      if (name == "orbin_capture" && ppid == parent) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void cpu_run(double seconds, int mtu, task::timing_task_t& timing) {
  if (!set_loopback_mtu(mtu)) std::printf("(loopback MTU or offload unchanged)\n");
  const double gbit = 125e6;  // bytes per second
  const run_t without = traffic(TRAFFIC_PATH, gbit, seconds, 65536);
  // The capture runs only while the watched program does: a sleeping
  // stand-in of that name keeps it running, so its cost under traffic counts.
  const std::string name = "Vantor-cpu-" + std::to_string(::getpid());
  const fs::path standin = fs::temp_directory_path() / name;
  fs::copy_file("/bin/sleep", standin, fs::copy_options::overwrite_existing);
  const pid_t idle = spawn({standin.string(), "3600"});
  morvel::netdiag::net_flow_t monitor(
      [](logger::level_t level, const std::string& m) {
        if (level >= logger::level_t::warning) std::fprintf(stderr, "%s\n", m.c_str());
      },
      timing, {name, CAPTURE_PROGRAM_PATH});
  monitor.watch(name);
  const double before = self_cpu();
  monitor.start();
  monitor.look_now();
  if (!wait_for_capture()) std::printf("(the capture helper did not start)\n");
  const run_t with = traffic(TRAFFIC_PATH, gbit, seconds, 65536);
  monitor.stop();
  ::kill(idle, SIGTERM);
  reap(idle);
  fs::remove(standin);
  const double monitor_cpu = self_cpu() - before - with.traffic_cpu;
  std::printf("loopback TCP at %.0f Mbit/s for %.0f s, MTU %d\n", gbit * 8 / 1e6, seconds, mtu);
  std::printf("  traffic processes alone:        %.1f %% of one core\n", 100 * without.traffic_cpu / without.wall);
  std::printf("  traffic processes with monitor: %.1f %% of one core\n", 100 * with.traffic_cpu / with.wall);
  std::printf("  monitor (poller and capture):   %.1f %% of one core\n", 100 * monitor_cpu / with.wall);
  std::printf("  machine CPU with monitor / without: %.3f\n",
              ((with.traffic_cpu + monitor_cpu) / with.wall) / (without.traffic_cpu / without.wall));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string why = netdiag_testing::enter_private_netns();
  std::printf("network namespace: %s\n", why.empty() ? "private" : ("shared (" + why + ")").c_str());
  task::timing_task_t timing(logger::null_log());
  timing.start();
  if (why.empty()) cpu_run(seconds, 1500, timing);
  cpu_run(seconds, 65536, timing);

  // Accuracy: the stand-in is a copy of the traffic program under a name of its own.
  const std::string name = "Vantor-bench-" + std::to_string(::getpid());
  const fs::path dir = fs::temp_directory_path() / name;
  fs::create_directories(dir);
  const fs::path standin = dir / name;
  fs::copy_file(TRAFFIC_PATH, standin, fs::copy_options::overwrite_existing);
  morvel::netdiag::net_flow_t watcher(logger::null_log(), timing, {name, CAPTURE_PROGRAM_PATH});
  watcher.watch(name);
  watcher.start();
  const double real_rate = 1e6;  // bytes per second of payload
  std::vector<float> seen;
  std::thread sampler([&] {
    float last = -1;
    const auto end = std::chrono::steady_clock::now() + 24s;
    while (std::chrono::steady_clock::now() < end) {
      float up = 0, down = 0;
      watcher.get_rates(name, up, down);
      if (up != last && up > 0) seen.push_back(up);
      last = up;
      std::this_thread::sleep_for(100ms);
    }
  });
  traffic(standin.string(), real_rate, 24, 1400);
  sampler.join();
  watcher.stop();
  timing.stop();
  fs::remove_all(dir);
  std::sort(seen.begin(), seen.end());
  if (seen.empty()) {
    std::printf("stand-in at %.0f bytes/s: no rate reported (no capture?)\n", real_rate);
    return 1;
  }
  const float median = seen[seen.size() / 2];
  std::printf("stand-in sending %.0f payload bytes/s in 1400-byte pieces: reported %.0f bytes/s "
              "(median of %zu polls), ratio %.3f\n",
              real_rate, static_cast<double>(median), seen.size(), static_cast<double>(median) / real_rate);
  return 0;
}
