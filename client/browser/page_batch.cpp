/*
 * Writes and reads the byte layouts of page_batch. Each number is copied raw in native byte order,
 * and each text is a 32-bit length followed by its bytes, with the absent marker standing alone
 * for a missing text. Writers append to the caller's string. Readers take a view and an offset,
 * move the offset only past what they could read, and return false at the first item that runs
 * past the end or carries an unknown kind.
 */
#include "client/browser/page_batch.h"

#include <cstring>

namespace morvel::cef::page_batch {

namespace {

// A text's length in front of it; this value marks an absent text.
constexpr std::uint32_t absent = 0xFFFFFFFFu;

// Copying through a byte array writes the value's bytes as they sit in memory, with no alignment
// needed and no byte swapping.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The room check comes before the copy and assumes offset is not past the end of the input;
// otherwise the unsigned subtraction would wrap.
template <typename T>
bool get(std::string_view in, std::size_t& offset, T& value) {
  if (in.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, in.data() + offset, sizeof(T));
  offset += sizeof(T);
  return true;
}

// On a marker the optional is reset rather than left with the previous item's text, so a reused
// call_t cannot carry an old text forward.
bool get_text(std::string_view in, std::size_t& offset, std::optional<std::string_view>& text) {
  std::uint32_t size = 0;
  if (!get(in, offset, size)) return false;
  if (size == absent) {
    text.reset();
    return true;
  }
  // The view points into the batch itself, so it is valid only while the caller's batch bytes
  // live.
  if (in.size() - offset < size) return false;
  text = in.substr(offset, size);
  offset += size;
  return true;
}

}  // namespace

void append_call(std::string& out, std::uint64_t frame_id, const std::optional<std::string_view> (&texts)[3]) {
  put(out, frame_id);
  for (const auto& text : texts) {
    if (text) put_text(out, *text);
    else put<std::uint32_t>(out, absent);
  }
}

void append_script(std::string& out, std::uint64_t frame_id, std::string_view script) {
  put(out, static_cast<std::uint8_t>(kind_t::script));
  put(out, frame_id);
  put_text(out, script);
}

void append_reply(std::string& out, std::uint64_t frame_id, std::string_view callback, std::string_view text) {
  put(out, static_cast<std::uint8_t>(kind_t::reply));
  put(out, frame_id);
  put_text(out, callback);
  put_text(out, text);
}

bool next_call(std::string_view batch, std::size_t& offset, call_t& call) {
  // The offset check comes first so that get's unsigned subtraction cannot wrap when a caller
  // passes an offset beyond the end.
  if (offset > batch.size() || !get(batch, offset, call.frame_id)) return false;
  for (auto& text : call.texts)
    if (!get_text(batch, offset, text)) return false;
  return true;
}

bool next_entry(std::string_view batch, std::size_t& offset, entry_t& entry) {
  std::uint8_t kind = 0;
  // Only kinds 0 and 1 are accepted; any larger byte ends reading before the frame id is read.
  if (offset > batch.size() || !get(batch, offset, kind) || kind > static_cast<std::uint8_t>(kind_t::reply) ||
      !get(batch, offset, entry.frame_id))
    return false;
  entry.kind = static_cast<kind_t>(kind);
  std::optional<std::string_view> first, second;
  // A script needs one present text and a reply needs two; an absent marker in either place ends
  // reading, as a cut would.
  if (!get_text(batch, offset, first) || !first) return false;
  if (entry.kind == kind_t::script) {
    entry.callback = {};
    entry.text = *first;
    return true;
  }
  if (!get_text(batch, offset, second) || !second) return false;
  entry.callback = *first;
  entry.text = *second;
  return true;
}

}  // namespace morvel::cef::page_batch
