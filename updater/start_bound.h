// How long the network may hold a start-up run while the installed client
// could start as it is: its checks (reaching the servers, reading manifests
// and signatures) share one budget, and a download may go that long without
// a byte. Shared by the self-update and the client update of one start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace morvel {

// Bytes per second a start-up download must keep up: below it the link is
// as good as down for a release.
inline constexpr std::uint64_t min_download_rate = 1024;

class start_bound_t {
 public:
  using clock_t = std::chrono::steady_clock;
  using now_func_t = std::function<clock_t::time_point()>;

  explicit start_bound_t(std::chrono::milliseconds bound, now_func_t now = clock_t::now);

  std::chrono::milliseconds bound() const { return bound_; }

  // Time counts against the checks' budget between these two.
  void begin_checks();
  void end_checks();
  // The checks spent their budget (counting a check under way).
  bool checks_over() const { return checks_left().count() <= 0; }
  // What is left of the budget, rounded up; zero or less when spent.
  std::chrono::milliseconds checks_left() const;

  // A download: from now on each span of the bound must bring at least
  // min_download_rate on average, so neither silence nor a trickle holds a
  // start longer than the bound.
  void begin_download();
  void received(std::size_t bytes) { span_bytes_ += bytes; }
  // The span that ended last brought too little; asked while downloading.
  bool download_stalled();

  // Set once anything gave up on the bound, for the run's verdict.
  void note_gave_up() { gave_up_ = true; }
  bool gave_up() const { return gave_up_; }

 private:
  std::chrono::milliseconds bound_;
  now_func_t now_;
  clock_t::duration spent_{};
  clock_t::time_point since_{};
  bool checking_ = false;
  clock_t::time_point span_start_{};
  std::uint64_t span_bytes_ = 0;
  bool gave_up_ = false;
};

}  // namespace morvel
