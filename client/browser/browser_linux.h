// The platform part of a browser, shared by the host, the event handler and
// the hosting windows. Main thread only.
#pragma once


#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "client/browser/web.h"

namespace morvel::cef {

struct browser_t {
  WebKitWebView* view = nullptr;  // owned by its window; null once destroyed
  std::uint64_t page_id = 0;
  // Views of off-screen windows follow their window's own F5 flag.
  std::shared_ptr<std::atomic<bool>> own_f5;
  // HTTP status of the latest sub-frame documents by URL, newest last: the
  // web process reports a sub-frame's load end without it. Main thread only.
  std::deque<std::pair<std::string, unsigned>> frame_responses;
  // Where the main frame's current load started, before any server redirect.
  std::string load_requested;
  // Whether the main frame's committed page is of a trusted origin: only such
  // a view's page calls run, whatever its web process sends.
  bool trusted = false;
};

struct web_t::engine_t {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::vector<std::string> own_trusted;  // the client's, beside [web] trusted_origins
  GVariant* sent_settings = nullptr;     // what every web process was told last
  std::string extension_folder;          // the private copy the web processes load, removed at the end
  std::string private_dir;               // where the private folders above are made ("" = the runtime folder)
  std::vector<std::uint16_t> closed_ports;
  // Shared by every view: holds the content rules closing those ports.
  WebKitUserContentManager* content = nullptr;
  std::string filter_folder;  // the compiled rules, removed at the end
};

// The top-level window holding the widget, realized, as an X11 window id; 0 when none.
window_handle_t toplevel_xid(GtkWidget* widget);
// Our top-level window with this X11 id, or null.
GtkWidget* window_from_xid(window_handle_t xid);
// A new view of the host's engine; related views share a web process (popups).
WebKitWebView* new_web_view(web_t& web, WebKitWebView* related, bool transparent);

}  // namespace morvel::cef
