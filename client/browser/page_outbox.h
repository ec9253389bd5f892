// What the client sends into its pages (command replies and pushed scripts),
// collected per view and sent as one batch: the replies to a burst of calls
// cost one engine message, not one each. Items of one view keep the order in
// which they were added, so a page sees replies and pushes in the order the
// client made them. Used on the main loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvel::cef {

class page_outbox_t {
 public:
  // Sends one batch (page_batch entries) to the view of `page_id`.
  using send_t = std::function<void(std::uint64_t page_id, std::string batch)>;

  explicit page_outbox_t(send_t send, std::size_t most_items = 4096, std::size_t most_bytes = std::size_t{4} << 20);

  // The reply to a call: the page function `callback` gets `reply` (bytes
  // that are not UTF-8 become U+FFFD, as in js_string_literal). A plain
  // function name with a text free of NUL goes as a call of that function,
  // anything else as the script callback("<reply>").
  void add_reply(std::uint64_t page_id, std::uint64_t frame_id, const std::string& callback, const std::string& reply);
  void add_script(std::uint64_t page_id, std::uint64_t frame_id, const std::string& script);

  // While held (calls being handled), nothing goes out; the last release
  // sends what was collected. Holds nest. Unheld, an item goes at once, so it
  // keeps its place among whatever else the loop sends to the view
  // (navigations, other scripts).
  void hold() { ++held_; }
  void release();

 private:
  struct pending_t {
    std::uint64_t page_id = 0;
    std::string batch;
    std::size_t items = 0;
  };

  pending_t& pending_for(std::uint64_t page_id);
  void added(pending_t& pending);
  void flush();

  send_t send_;
  std::size_t most_items_;
  std::size_t most_bytes_;
  std::vector<pending_t> pending_;  // a few views at most: searched in place
  int held_ = 0;
};

}  // namespace morvel::cef
