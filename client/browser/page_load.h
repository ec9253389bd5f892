// A finished load with status 200, as the browser host reports it.
#pragma once

#include <string>

namespace morvel::cef {

struct page_load_t {
  std::string url;        // where the load ended
  std::string requested;  // where it started, before any server redirect
  bool main_frame = true;
};

}  // namespace morvel::cef
