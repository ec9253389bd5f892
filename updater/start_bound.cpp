/*
 * Keeps the start bound's two limits on an injectable clock: a checks budget counted only between
 * begin_checks and end_checks, and download spans that must each average min_download_rate.
 */
#include "updater/start_bound.h"

namespace morvel {

start_bound_t::start_bound_t(std::chrono::milliseconds bound, now_func_t now) : bound_(bound), now_(std::move(now)) {
  span_start_ = now_();
}

void start_bound_t::begin_download() {
  span_start_ = now_();
  span_bytes_ = 0;
}

bool start_bound_t::download_stalled() {
  const clock_t::time_point t = now_();
  if (t - span_start_ < bound_) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(t - span_start_).count();
  // Bound 10 s, 10239 bytes after 10 s: 10239 < 10 × 1024, so stalled; the span is not restarted,
  // so it stays stalled.
  if (static_cast<double>(span_bytes_) < seconds * static_cast<double>(min_download_rate)) return true;
  // Enough came: the next span starts.
  span_start_ = t;
  span_bytes_ = 0;
  return false;
}

void start_bound_t::begin_checks() {
  // A repeated begin keeps the first start, so time is not counted twice.
  if (checking_) return;
  checking_ = true;
  since_ = now_();
}

void start_bound_t::end_checks() {
  if (!checking_) return;
  checking_ = false;
  spent_ += now_() - since_;
}

std::chrono::milliseconds start_bound_t::checks_left() const {
  const clock_t::duration spent = checking_ ? spent_ + (now_() - since_) : spent_;
  return std::chrono::ceil<std::chrono::milliseconds>(bound_ - spent);
}

}  // namespace morvel
