// What the capture helper tells the traffic monitor over its standard
// output, one line each (at most report_line_max bytes with the line feed):
//
//   orbin_capture 1            the capture is open (the first line)
//   E <reason>                 it cannot capture (the last line)
//   <T|U> <S|R> <local address> <local port> <remote address> <remote port> <bytes>
//                              one end of one packet of a socket owned by the
//                              user who runs the helper: TCP or UDP, sent or
//                              received by the local end, dotted IPv4
//                              addresses, decimal ports and counted bytes
//                              (of one packet or, summed, of several of a
//                              batch: at most report_bytes_max)
//
// The helper writes, the monitor reads; the monitor takes nothing on trust:
// a line that does not parse exactly is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::netdiag {

inline constexpr std::string_view report_greeting = "orbin_capture 1";
inline constexpr std::size_t report_line_max = 128;
inline constexpr std::uint32_t report_bytes_max = 99'999'999;

// Addresses in network order, ports in host order.
struct report_record_t {
  std::uint8_t protocol = 0;  // protocol_tcp or protocol_udp
  bool sending = false;
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t remote_port = 0;
  std::uint32_t bytes = 0;  // at most report_bytes_max
  bool operator==(const report_record_t&) const = default;
};

// The record's line, line feed included.
std::string format_report(const report_record_t& record);

// An IPv4 address (network order) as dotted text, the form the report uses.
std::string dotted_ipv4(std::uint32_t address);
// A record line without its line feed; nothing unless every field is exact.
std::optional<report_record_t> parse_report(std::string_view line);

// "E <reason>" with the reason cut to printable ASCII, line feed included.
std::string format_failure(std::string_view reason);
// The reason of a failure line (printable ASCII only, at most 100
// characters); nothing for any other line.
std::optional<std::string> parse_failure(std::string_view line);

// Splits a byte stream into lines. A line longer than report_line_max is
// dropped whole (counted in overlong), so a writer can never make the
// reader hold more than one line.
class report_lines_t {
 public:
  explicit report_lines_t(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(const char* data, std::size_t size);
  std::size_t overlong() const { return overlong_; }

 private:
  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool skipping_ = false;
  std::size_t overlong_ = 0;
};

}  // namespace morvel::netdiag
