/*
 * Tests the packet codec and reader against bytes built by hand. raw_packet writes a header field
 * by field and may bend any field; well_formed supplies the correct length; read_all feeds chunks
 * through a default reader and collects every packet it completes. The cases cover the exact
 * encoding and the size limit, malformed and oversized headers, garbage and partial magics between
 * packets, splits at every offset, the rule that a stream must begin with a packet, and long runs
 * of random junk.
 */
#include "client/vantor/packet.h"

#include <gtest/gtest.h>

#include <random>

namespace morvel::vantor {
namespace {

// A header written by hand, so the codec is checked against the layout and
// not against itself.
std::string raw_packet(std::uint32_t length, std::uint16_t type, const std::string& body, bool zero = true,
                       const char* magic = "gkp.") {
  std::string p(magic, 4);
  // The length goes out little-endian: byte i holds bits 8i to 8i+7, so a length of 31 becomes 1F
  // 00 00 00.
  for (int i = 0; i < 4; ++i) p += static_cast<char>((length >> (8 * i)) & 0xFF);
  p += static_cast<char>(type & 0xFF);
  p += static_cast<char>(type >> 8);
  p += std::string("\x07\x00", 2);  // aux, not examined
  p += std::string(8, '\x5A');      // reserved, not examined
  p += body;
  // With zero false the trailing zero byte is left off, so a case can make the stated length end
  // right after the body.
  if (zero) p += '\0';
  return p;
}

std::string well_formed(std::uint16_t type, const std::string& body) {
  // 21 is the 20-byte header plus the body's zero byte: a body of "{}" gives a length of 23.
  return raw_packet(static_cast<std::uint32_t>(21 + body.size()), type, body);
}

std::vector<packet_t> read_all(const std::vector<std::string>& chunks) {
  packet_reader_t reader;
  std::vector<packet_t> out;
  // A default reader skips bytes that belong to no packet and does not refuse, so the result of
  // feed is not checked here.
  for (const auto& c : chunks) reader.feed(c, out);
  return out;
}

TEST(PacketCodec, EncodesTheWireLayout) {
  const std::string body = R"({"fps":60})";
  const auto p = encode_packet(type_video_config, body);
  ASSERT_TRUE(p);
  std::string expected("gkp.", 4);
  expected += std::string("\x1F\x00\x00\x00", 4);  // 20 + 10 + 1
  expected += std::string("\x48\x00\x03\x00", 4);  // type 72, aux 3
  expected += std::string(8, '\0');
  expected += body;
  expected += '\0';
  EXPECT_EQ(*p, expected);

  // A body of 4075 bytes, plus the 20-byte header and the zero byte, is exactly max_packet_size.
  // One byte more gives no value.
  EXPECT_TRUE(encode_packet(type_video_config, std::string(max_packet_size - 21, 'x')));
  EXPECT_FALSE(encode_packet(type_video_config, std::string(max_packet_size - 20, 'x')));
}

TEST(PacketCodec, ReadsHandBuiltPackets) {
  struct case_t {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::uint16_t, std::string>> want;
  };
  const std::string status = R"({"Status":0,"Retry":1,"MSG":"ok"})";
  // A length of 20 leaves no room for the zero byte. 5000 is above max_packet_size. "gk" and "gkp"
  // are partial magics that must not hide the packet after them. Length 26 is 20 + 5 + 1, and the
  // body stops at its embedded zero.
  const std::vector<case_t> cases = {
      {"status", well_formed(66, status), {{66, status}}},
      {"length 20 is not a packet", raw_packet(20, 66, ""), {}},
      {"length below 20", raw_packet(3, 66, "{}"), {}},
      {"wrong magic", raw_packet(24, 66, "{}", true, "gkq."), {}},
      {"unknown type is still a packet", well_formed(65, "{}"), {{65, "{}"}}},
      {"body without its zero byte", raw_packet(22, 64, "{}", false) + well_formed(67, "{}"), {{64, "{}"}, {67, "{}"}}},
      {"two in one read", well_formed(64, R"({"Delay":5})") + well_formed(67, R"({"no_op_time":9})"),
       {{64, R"({"Delay":5})"}, {67, R"({"no_op_time":9})"}}},
      {"garbage between packets", "junk" + well_formed(64, "{}") + "\x01\x02gk" + "gkp" + well_formed(66, "{}") + "zz",
       {{64, "{}"}, {66, "{}"}}},
      {"oversized length skipped to the next magic", raw_packet(5000, 66, "{}") + well_formed(66, "{}"), {{66, "{}"}}},
      {"body up to its first zero", raw_packet(26, 66, std::string("{}\0xyz", 5)), {{66, "{}"}}},
  };
  for (const auto& c : cases) {
    // Each case arrives in one read. Splitting is tested separately.
    const auto got = read_all({c.bytes});
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.want[i].first) << c.name;
      EXPECT_EQ(got[i].body, c.want[i].second) << c.name;
    }
  }
}

TEST(PacketCodec, ReassemblesASplitAtEveryOffset) {
  // The first body holds non-ASCII text, so many splits fall inside a multibyte character. The
  // length field counts bytes.
  const std::string stream = well_formed(66, R"({"Status":2,"Retry":0,"MSG":"连接中"})") + well_formed(64, R"({"Delay":12})");
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    // a covers every offset, including an empty first chunk. b steps by 7, which keeps the
    // three-chunk combinations few while still letting the middle chunk be empty.
    for (std::size_t b = a; b <= stream.size(); b += 7) {
      const auto got = read_all({stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)});
      ASSERT_EQ(got.size(), 2u) << a << "," << b;
      EXPECT_EQ(got[0].type, 66);
      EXPECT_EQ(got[1].body, R"({"Delay":12})");
    }
  }
}

// A link peer speaks packets from its first byte. Anything else that reaches
// a loopback port, a web page's request above all, begins with text.
TEST(PacketCodec, AStreamThatMustBeginWithAPacketRefusesAnyOtherStart) {
  const std::string status = well_formed(66, R"({"Status":0,"Retry":0,"MSG":"forged"})");
  struct case_t {
    const char* name;
    std::vector<std::string> chunks;
    bool refused;
    std::size_t packets;
  } cases[] = {
      {"a page's POST carrying a packet",
       {"POST / HTTP/1.1\r\nHost: localhost:9990\r\nContent-Type: text/plain\r\n\r\n" + status}, true, 0},
      {"a WebSocket handshake", {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", status}, true, 0},
      {"one byte before the magic", {std::string(1, '\0') + status}, true, 0},
      {"a magic going wrong in its third byte", {"gk", "q." + status}, true, 0},
      {"the magic a byte at a time", {"g", "k", "p", status.substr(3)}, false, 1},
      {"garbage after a first packet is skipped", {status + "junk\r\n" + status}, false, 2},
      {"a first header of length 20 is ignored, the stream stays", {raw_packet(20, 66, "") + status}, false, 1},
  };
  for (const auto& c : cases) {
    packet_reader_t reader(stream_start_t::at_packet);
    std::vector<packet_t> got;
    bool ok = true;
    // feed is called first so that every chunk is fed even after a false result. Written the other
    // way round, the && would stop feeding once ok became false.
    for (const auto& chunk : c.chunks) ok = reader.feed(chunk, got) && ok;
    EXPECT_EQ(!ok, c.refused) << c.name;
    EXPECT_EQ(reader.refused(), c.refused) << c.name;
    EXPECT_EQ(got.size(), c.packets) << c.name;
    // Refused for good: a well-formed packet later changes nothing.
    if (c.refused) {
      // Once refused, the reader stays refused: a well-formed packet returns false, appends
      // nothing and leaves nothing buffered.
      EXPECT_FALSE(reader.feed(status, got)) << c.name;
      EXPECT_TRUE(got.empty()) << c.name;
      EXPECT_EQ(reader.buffered(), 0u) << c.name;
    }
  }
  // The default reader still skips to the first magic.
  std::vector<packet_t> got;
  packet_reader_t anywhere;
  EXPECT_TRUE(anywhere.feed("POST / HTTP/1.1\r\n\r\n" + status, got));
  EXPECT_EQ(got.size(), 1u);
}

TEST(PacketCodec, RandomGarbageNeverCostsAWellFormedPacket) {
  // A fixed seed makes the junk and the chunk sizes the same on every run.
  std::mt19937 rng(12345);
  std::string stream;
  int sent = 0;
  for (int i = 0; i < 500; ++i) {
    std::string junk(rng() % 300, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    // Junk that contains the magic text could start a false packet that swallows the next real
    // one, so it is dropped. sent counts only the packets actually appended to the stream.
    if (junk.find("gkp.") != std::string::npos) continue;
    stream += junk;
    stream += well_formed(64, R"({"Delay":)" + std::to_string(i) + "}");
    ++sent;
  }
  packet_reader_t reader;
  std::vector<packet_t> got;
  for (std::size_t at = 0; at < stream.size();) {
    // Chunk sizes run from 1 to 1500 bytes, clamped to what is left of the stream.
    const std::size_t n = std::min<std::size_t>(1 + rng() % 1500, stream.size() - at);
    reader.feed(std::string_view(stream).substr(at, n), got);
    // The bound allows one full packet plus one chunk.
    ASSERT_LE(reader.buffered(), max_packet_size + 1500);
    at += n;
  }
  ASSERT_EQ(static_cast<int>(got.size()), sent);
  // Junk precedes the packets, so the reader must report skipped bytes.
  EXPECT_GT(reader.skipped(), 0u);
}

}  // namespace
}  // namespace morvel::vantor
