// One command call made by a page: who asked, what to run, where the answer goes.
#pragma once

#include <cstdint>
#include <string>

namespace morvel::cef {

struct page_call_t {
  int browser_id = 0;
  // Whole 64-bit frame id, so the reply always finds the calling frame.
  std::int64_t frame_id = 0;
  std::string cpp_func_name;
  std::string param_from_js;
  std::string js_call_back_func;
};

}  // namespace morvel::cef
