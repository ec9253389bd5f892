// The link's packet format, both directions: a 20-byte header (magic "gkp.",
// little-endian length counting header, body and the body's zero byte, type,
// aux, 8 reserved bytes) followed by a JSON body and one zero byte.
//
// The link is a byte stream, so packets arrive split and joined in any way;
// packet_reader_t puts them back together by their length field and skips
// anything that is not a packet up to the next magic. A reader may insist
// that the stream begins with a magic: every peer of the link sends packets
// from its first byte, while anything else that can reach a loopback port
// (a web page's request, above all) begins with text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::vantor {

inline constexpr std::array<char, 4> packet_magic = {0x67, 0x6B, 0x70, 0x2E};
inline constexpr std::size_t header_size = 20;
// Largest packet either side sends or accepts, header included.
inline constexpr std::size_t max_packet_size = 4096;

inline constexpr std::uint16_t type_delay = 64;
inline constexpr std::uint16_t type_status = 66;
inline constexpr std::uint16_t type_no_op_time = 67;
inline constexpr std::uint16_t type_video_config = 72;

// The aux value of every packet the client sends.
inline constexpr std::uint16_t client_aux = 3;

struct packet_t {
  std::uint16_t type = 0;
  std::uint16_t aux = 0;
  // The body up to its first zero byte (all of it when there is none).
  std::string body;

  // Type and aux read together as one little-endian 32-bit value, as logged.
  std::uint32_t type_word() const { return static_cast<std::uint32_t>(type) | (std::uint32_t{aux} << 16); }
};

// One packet: header, body, zero byte. No value when it would be longer than
// max_packet_size.
std::optional<std::string> encode_packet(std::uint16_t type, std::string_view body, std::uint16_t aux = client_aux);

// Length field of a header starting at p (at least 8 bytes readable).
std::uint32_t read_length(const char* p);

// How a stream must begin for a reader.
enum class stream_start_t {
  anywhere,   // whatever comes before the first magic is skipped
  at_packet,  // the first bytes are a magic, or the stream is refused
};

// Reassembles packets from a byte stream. It holds at most one unfinished
// packet (max_packet_size bytes) between calls.
class packet_reader_t {
 public:
  explicit packet_reader_t(stream_start_t start = stream_start_t::anywhere)
      : must_start_(start == stream_start_t::at_packet) {}

  // Takes the next received bytes; appends every packet they complete to out,
  // in order. False once the stream is refused: it did not begin with a
  // magic though it had to. Nothing of a refused stream is taken, then or later.
  bool feed(std::string_view data, std::vector<packet_t>& out);
  bool refused() const { return refused_; }

  // Bytes dropped so far because they belonged to no packet.
  std::uint64_t skipped() const { return skipped_; }
  // Bytes held for an unfinished packet.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  void drop(std::size_t n);

  std::string buffer_;
  std::uint64_t skipped_ = 0;
  // Whether the first bytes must still prove to be a magic.
  bool must_start_ = false;
  bool refused_ = false;
};

}  // namespace morvel::vantor
