#include "client/vantor/packet.h"

#include <algorithm>
#include <cstring>

namespace morvel::vantor {

namespace {

void put_u16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint16_t get_u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

// Length of the longest tail of data that could start a magic.
std::size_t magic_prefix_tail(std::string_view data) {
  for (std::size_t keep = std::min(data.size(), packet_magic.size() - 1); keep > 0; --keep) {
    if (std::memcmp(data.data() + data.size() - keep, packet_magic.data(), keep) == 0) return keep;
  }
  return 0;
}

}  // namespace

std::optional<std::string> encode_packet(std::uint16_t type, std::string_view body, std::uint16_t aux) {
  const std::size_t length = header_size + body.size() + 1;
  if (length > max_packet_size) return std::nullopt;
  std::string out(length, '\0');
  std::memcpy(out.data(), packet_magic.data(), packet_magic.size());
  put_u32(out, 4, static_cast<std::uint32_t>(length));
  put_u16(out, 8, type);
  put_u16(out, 10, aux);
  std::memcpy(out.data() + header_size, body.data(), body.size());
  return out;
}

std::uint32_t read_length(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[4 + i])) << (8 * i);
  return v;
}

void packet_reader_t::drop(std::size_t n) {
  buffer_.erase(0, n);
  skipped_ += n;
}

bool packet_reader_t::feed(std::string_view data, std::vector<packet_t>& out) {
  if (refused_) return false;
  const std::string_view magic(packet_magic.data(), packet_magic.size());
  if (must_start_) {
    // Only the bytes not compared yet: the buffer holds less than a magic until then.
    const std::size_t seen = buffer_.size();
    const std::size_t compare = std::min(data.size(), magic.size() - seen);
    if (data.substr(0, compare) != magic.substr(seen, compare)) {
      refused_ = true;
      buffer_.clear();
      return false;
    }
    must_start_ = seen + compare < magic.size();
  }
  buffer_.append(data.data(), data.size());
  for (;;) {
    // Align on a magic; keep a tail that may be the start of the next one.
    const std::size_t at = std::string_view(buffer_).find(magic);
    if (at == std::string_view::npos) {
      drop(buffer_.size() - magic_prefix_tail(buffer_));
      return true;
    }
    if (at > 0) drop(at);
    if (buffer_.size() < 8) return true;
    const std::uint32_t length = read_length(buffer_.data());
    if (length <= header_size || length > max_packet_size) {
      // Not a packet this link can carry: look for the next magic after this one.
      drop(1);
      continue;
    }
    if (buffer_.size() < length) return true;
    packet_t p;
    p.type = get_u16(buffer_.data() + 8);
    p.aux = get_u16(buffer_.data() + 10);
    const char* body = buffer_.data() + header_size;
    const std::size_t body_room = length - header_size;
    p.body.assign(body, strnlen(body, body_room));
    out.push_back(std::move(p));
    buffer_.erase(0, length);
  }
  return true;
}

}  // namespace morvel::vantor
