#include "client/app/load_error.h"

#include "client/browser/origin.h"

namespace morvel::app {

void retry_failed_load(const load_retry_parts_t& parts, const std::string& wnd_id, const std::string& url) {
  // Only the game links themselves go to the desktop, not a page that mentions one.
  if (!cef::is_game_link(url)) {
    parts.navigate(wnd_id, url);
    return;
  }
  if (!parts.open_with_handler(url) && url.size() < load_retry_url_limit) parts.start_fallback_browser(url);
  parts.reload(wnd_id);
}

}  // namespace morvel::app
