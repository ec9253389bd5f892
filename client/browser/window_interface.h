// The window interface bound to the browser host: what the client installs
// as the event handler's ui_int.
#pragma once

#include "client/browser/web.h"

namespace morvel::cef {

// Runs each request on the calling (command) thread; the window work itself
// is done on the main thread.
ui_int_t make_window_interface(web_t& web);

}  // namespace morvel::cef
