/*
 * Collects entries per page id in a small vector and sends a page's batch through send_ in one of
 * three cases: at once when nothing is held, when the batch reaches the item or byte bound, or at
 * the last release. After each append, added decides whether to send; flush empties the whole
 * vector before sending, so each page's remainder goes once, in the order the pages were first
 * seen.
 */
#include "client/browser/page_outbox.h"

#include "client/bridge/page_script.h"
#include "client/browser/page_batch.h"

namespace morvel::cef {

page_outbox_t::page_outbox_t(send_t send, std::size_t most_items, std::size_t most_bytes)
    : send_(std::move(send)), most_items_(most_items), most_bytes_(most_bytes) {}

// This is a linear search. A page not seen yet gets an empty entry at the end, and callers use the
// returned reference before any further insertion.
page_outbox_t::pending_t& page_outbox_t::pending_for(std::uint64_t page_id) {
  for (auto& pending : pending_)
    if (pending.page_id == page_id) return pending;
  pending_.push_back(pending_t{page_id, {}, 0});
  return pending_.back();
}

void page_outbox_t::add_reply(std::uint64_t page_id, std::uint64_t frame_id, const std::string& callback,
                              const std::string& reply) {
  pending_t& pending = pending_for(page_id);
  std::string text = js_string_value(reply);
  // The direct call is chosen only for a plain name and a converted text with no NUL. Otherwise
  // the whole call becomes a script built from the original reply.
  if (is_plain_function_name(callback) && text.find('\0') == std::string::npos)
    page_batch::append_reply(pending.batch, frame_id, callback, text);
  else
    page_batch::append_script(pending.batch, frame_id, make_call_script(callback, reply));
  added(pending);
}

void page_outbox_t::add_script(std::uint64_t page_id, std::uint64_t frame_id, const std::string& script) {
  pending_t& pending = pending_for(page_id);
  page_batch::append_script(pending.batch, frame_id, script);
  added(pending);
}

void page_outbox_t::added(pending_t& pending) {
  ++pending.items;
  // Bounded: a long burst goes out in parts, in order.
  if (held_ == 0 || pending.items >= most_items_ || pending.batch.size() >= most_bytes_) {
    std::string batch;
    batch.swap(pending.batch);
    pending.items = 0;
    send_(pending.page_id, std::move(batch));
  }
}

void page_outbox_t::release() {
  // The held_ > 0 test turns a surplus release into a no-op, so the count never goes negative.
  if (held_ > 0 && --held_ == 0) flush();
}

void page_outbox_t::flush() {
  std::vector<pending_t> out;
  out.swap(pending_);
  for (auto& pending : out)
    if (pending.items > 0) send_(pending.page_id, std::move(pending.batch));
}

}  // namespace morvel::cef
