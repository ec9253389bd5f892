// The machine's and the café's facts for pages: query_system_info,
// query_computer_info, the netbar records, app_path, the work area's size and
// the commands that answer nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace morvel {

class system_info_t {
 public:
  struct options_t {
    // Installation folder, ending in '/'.
    std::string base_dir;
    // The client's own file name, read at each call.
    std::function<std::string()> current_process;
    std::string family_ver;
    // Width and height of the primary monitor's work area (panels excluded);
    // empty: 0 by 0.
    std::function<std::pair<int, int>()> work_area_size;
    // The main frame's second address text; empty: the empty text.
    std::function<std::string()> index_url_text;
  };
  explicit system_info_t(options_t options);

  // Takes a second: the client's CPU use is sampled over it.
  std::string query_system_info();
  std::string query_computer_info();
  std::string query_hwinfo();
  std::string query_hero_location();
  std::string query_netbar_info();
  std::string query_jf_netbar_info();
  std::string query_ygx_netbar_info();
  std::string query_index_url();
  std::string app_path();
  std::string get_sys_resolution_ratio();

 private:
  options_t options_;
};

// The computer's name; empty when it cannot be read.
std::string computer_name();

}  // namespace morvel
