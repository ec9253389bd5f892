#include "client/app/ball_keeper.h"

#include <json/json.h>

#include "client/bridge/json_text.h"

namespace morvel::app {

using logger::level_t;

namespace {
std::string compact(const Json::Value& v) { return write_compact(v); }
}  // namespace

std::string ballshow_push(bool visible) {
  Json::Value data(Json::objectValue);
  data["type"] = "ballshow";
  data["ips"]["show_flg"] = visible;
  Json::Value reply(Json::objectValue);
  reply["code"] = 0;
  reply["data"] = data;
  reply["msg"] = "";
  Json::Value push(Json::objectValue);
  push["wnd_id"] = "hoverball";
  push["content"] = compact(reply);
  return compact(push);
}

ball_keeper_t::ball_keeper_t(ball_state_t& state, ball_windows_t& windows, logger::log_func_t log)
    : state_(state), windows_(windows), log_(std::move(log)) {}

bool ball_keeper_t::run() {
  if (!state_.page_ready.load()) return false;
  const window_handle_t vantor = windows_.find_vantor_window();
  if (state_.vantor_minimized_by_command.load() && (vantor == 0 || !windows_.is_minimized(vantor))) {
    // The user brought the streaming window back: the ball returns with it.
    state_.vantor_minimized_by_command.exchange(false);
    state_.wanted.exchange(true);
  }
  if (!windows_.ball_exists()) return false;
  if (!state_.wanted.load()) {
    int w = 0, h = 0;
    if (vantor != 0) windows_.window_size(vantor, w, h);
    log_(level_t::debug, logger::format("w=%d,h=%d", w, h));
    state_.reapply_count.exchange(0);
    set_ball_visible(false);
    return false;
  }
  if (vantor == 0) {
    state_.reapply_count.exchange(0);
    set_ball_visible(false);
    return false;
  }
  if (state_.reapply_count.fetch_add(1) >= ball_reapply_limit) {
    state_.reapply_count.exchange(ball_reapply_limit);
    return false;
  }
  windows_.raise_ball();
  set_ball_visible(true);
  return true;
}

void ball_keeper_t::set_ball_visible(bool visible) {
  windows_.show_ball(visible);
  if (state_.last_sent.load() != visible) {
    windows_.push_to_browser(ballshow_push(visible));
    state_.last_sent.exchange(visible);
  }
}

void ball_keeper_t::on_state_message(long what, long arg) {
  // Numbers of message 2025 as our page-loaded handler (1, 2) and outside programs
  // (3 to 5; 5 carries the Windows key's state) post them: not ours to renumber.
  switch (what) {
    case 2:
      // The ball page has (re)loaded: what was pushed before reached no page,
      // so its state is applied and told again.
      state_.page_ready.exchange(true);
      state_.last_sent.exchange(false);
      state_.reapply_count.exchange(0);
      break;
    case 3:
      state_.wanted.exchange(true);
      break;
    case 4:
      state_.wanted.exchange(false);
      break;
    case 5: {
      const window_handle_t vantor = windows_.find_vantor_window();
      if (vantor == 0) break;
      // Both lines spelled as the service's support reads them in stored log files.
      log_(level_t::debug, logger::format("press win key to show ball windows 1:%d", arg));
      if (!windows_.is_minimized(vantor)) {
        log_(level_t::debug, logger::format("press win key to show ball windows 2:%d", arg));
        state_.wanted.exchange(arg == 1);
      }
      break;
    }
    default:
      break;
  }
}

int keyboard_lock_step(bool vantor_visible, std::atomic<bool>& locked, const logger::log_func_t& log) {
  if (vantor_visible && !locked.load()) {
    log(level_t::warning, "lock keyboard");
    locked.exchange(true);
    return 1;
  }
  if (!vantor_visible && locked.load()) {
    log(level_t::warning, "unlock keyboard");
    locked.exchange(false);
    return 0;
  }
  return -1;
}

}  // namespace morvel::app
