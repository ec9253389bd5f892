// The layout of a batch of page calls (web process -> client) and of a batch
// of scripts and replies (client -> web process). Both sides build them into
// one engine message each, so a burst of calls or replies costs one message,
// not one per item. Plain bytes, both ends on the same machine: native byte
// order, lengths in front, NUL bytes kept. Readers check every length, since
// the other end may be a compromised process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::cef::page_batch {

// Page -> client. One call: frame id, then three texts by position as in the
// single call message (a text the page did not give as a string is absent).
struct call_t {
  std::uint64_t frame_id = 0;
  std::optional<std::string_view> texts[3];
};

void append_call(std::string& out, std::uint64_t frame_id, const std::optional<std::string_view> (&texts)[3]);

// Client -> page. A script to run as it is, or a reply: the page function
// named by `callback` called with `text`.
enum class kind_t : std::uint8_t { script = 0, reply = 1 };

struct entry_t {
  kind_t kind = kind_t::script;
  std::uint64_t frame_id = 0;
  std::string_view callback;  // reply only
  std::string_view text;      // the script, or the reply's text
};

void append_script(std::string& out, std::uint64_t frame_id, std::string_view script);
void append_reply(std::string& out, std::uint64_t frame_id, std::string_view callback, std::string_view text);

// Reads one item at `offset` and moves past it; false at the end or on bytes
// that are not an item (the rest is then dropped).
bool next_call(std::string_view batch, std::size_t& offset, call_t& call);
bool next_entry(std::string_view batch, std::size_t& offset, entry_t& entry);

}  // namespace morvel::cef::page_batch
