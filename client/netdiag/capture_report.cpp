/*
 * Writes and reads the helper's report lines. format_report and format_failure produce the text
 * that parse_report and parse_failure accept, and the parsers refuse any line not in exactly that
 * form. report_lines_t splits the pipe's bytes into lines for them and drops overlong ones.
 */
#include "client/netdiag/capture_report.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

#include "client/netdiag/ip_head.h"

namespace morvel::netdiag {

namespace {

constexpr std::size_t reason_max = 100;

// Digits only (at most 8), no sign, no leading zeros beyond "0", at most max.
bool parse_number(std::string_view text, std::uint32_t max, std::uint32_t& out) {
  // Eight digits at most keep the value under 100,000,000, so from_chars below cannot overflow a
  // uint32 and, with the digits checked, cannot fail.
  if (text.empty() || text.size() > 8 || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > max) return false;
  out = value;
  return true;
}

// Four decimal parts, as inet_pton reads them (it refuses short forms).
bool parse_address(std::string_view text, std::uint32_t& out) {
  // A text of INET_ADDRSTRLEN or more is refused, which leaves room for the terminating NUL that
  // inet_pton needs in the zeroed copy.
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
  char copy[INET_ADDRSTRLEN] = {};
  text.copy(copy, text.size());
  in_addr a{};
  if (::inet_pton(AF_INET, copy, &a) != 1) return false;
  out = a.s_addr;
  return true;
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Cuts the text at reason_max characters and turns control bytes and anything outside ASCII
    // into '?', so a reason holds only printable ASCII.
    if (out.size() == reason_max) break;
    out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return out;
}

}  // namespace

std::string dotted_ipv4(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string format_report(const report_record_t& r) {
  std::string line;
  line.reserve(64);
  line += r.protocol == protocol_tcp ? "T " : "U ";
  line += r.sending ? "S " : "R ";
  line += dotted_ipv4(r.local_address) + ' ' + std::to_string(r.local_port) + ' ';
  line += dotted_ipv4(r.remote_address) + ' ' + std::to_string(r.remote_port) + ' ';
  line += std::to_string(r.bytes) + '\n';
  return line;
}

std::optional<report_record_t> parse_report(std::string_view line) {
  std::array<std::string_view, 7> fields;
  std::size_t count = 0;
  // Splits on single spaces, so a doubled or trailing space yields an empty field that the field
  // parsers refuse later.
  while (true) {
    const std::size_t space = line.find(' ');
    // Checked before storing: an eighth field, as in "... 80 1000 7", returns at once without
    // writing past the array.
    if (count == fields.size()) return std::nullopt;
    fields[count++] = line.substr(0, space);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if (count != fields.size()) return std::nullopt;
  report_record_t r;
  if (fields[0] == "T") {
    r.protocol = protocol_tcp;
  } else if (fields[0] == "U") {
    r.protocol = protocol_udp;
  } else {
    return std::nullopt;
  }
  if (fields[1] == "S") {
    r.sending = true;
  } else if (fields[1] != "R") {
    return std::nullopt;
  }
  std::uint32_t local_port = 0, remote_port = 0;
  if (!parse_address(fields[2], r.local_address) || !parse_number(fields[3], 65535, local_port) ||
      !parse_address(fields[4], r.remote_address) || !parse_number(fields[5], 65535, remote_port) ||
      !parse_number(fields[6], report_bytes_max, r.bytes)) {
    return std::nullopt;
  }
  r.local_port = static_cast<std::uint16_t>(local_port);
  r.remote_port = static_cast<std::uint16_t>(remote_port);
  return r;
}

std::string format_failure(std::string_view reason) { return "E " + printable(reason) + '\n'; }

std::optional<std::string> parse_failure(std::string_view line) {
  if (line.size() < 2 || line.substr(0, 2) != "E ") return std::nullopt;
  return printable(line.substr(2));
}

void report_lines_t::feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!skipping_) on_line_(line_);
      line_.clear();
      skipping_ = false;
      continue;
    }
    if (skipping_) continue;
    // The limit counts the line feed.
    if (line_.size() + 1 >= report_line_max) {
      line_.clear();
      skipping_ = true;
      ++overlong_;
      continue;
    }
    line_.push_back(c);
  }
}

}  // namespace morvel::netdiag
