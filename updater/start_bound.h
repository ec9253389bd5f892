// How long the network may hold a start-up run while the installed client
// could start as it is: its checks (reaching the servers, reading manifests
// and signatures) share one budget, and a download may go that long without
// a byte. Shared by the self-update and the client update of one start.
#pragma once

#include <chrono>
#include <functional>

namespace morvel {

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

  // A download: the wait for data starts now, and each byte restarts it.
  void begin_download() { touch(); }
  void touch() { last_data_ = now_(); }
  // The download has waited the bound for data.
  bool download_stalled() const { return now_() - last_data_ >= bound_; }

  // Set once anything gave up on the bound, for the run's verdict.
  void note_gave_up() { gave_up_ = true; }
  bool gave_up() const { return gave_up_; }

 private:
  std::chrono::milliseconds bound_;
  now_func_t now_;
  clock_t::duration spent_{};
  clock_t::time_point since_{};
  bool checking_ = false;
  clock_t::time_point last_data_{};
  bool gave_up_ = false;
};

}  // namespace morvel
