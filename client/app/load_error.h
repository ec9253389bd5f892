// What the shell does after a page failed to load: it waits a moment, then
// hands a game link to the desktop (its handler, else the fallback browser)
// and reloads the window; any other address is loaded again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace morvel::app {

// Seconds between the failed load and the retry.
inline constexpr int load_retry_delay_s = 5;
// Addresses this long or longer never reach the fallback browser.
inline constexpr std::size_t load_retry_url_limit = 4096;

struct load_retry_parts_t {
  // The desktop's handler for the address; false when none took it.
  std::function<bool(const std::string& url)> open_with_handler;
  std::function<void(const std::string& url)> start_fallback_browser;
  std::function<void(const std::string& wnd_id)> reload;
  std::function<void(const std::string& wnd_id, const std::string& url)> navigate;
};

// The retry, once the delay has passed.
void retry_failed_load(const load_retry_parts_t& parts, const std::string& wnd_id, const std::string& url);

}  // namespace morvel::app
