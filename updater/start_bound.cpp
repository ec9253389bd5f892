#include "updater/start_bound.h"

namespace morvel {

start_bound_t::start_bound_t(std::chrono::milliseconds bound, now_func_t now) : bound_(bound), now_(std::move(now)) {
  last_data_ = now_();
}

void start_bound_t::begin_checks() {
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
