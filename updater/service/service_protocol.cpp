/*
 * Encodes and decodes the service's status lines and splits a byte stream into bounded lines.
 * take_number reads one field and the separator after it; parse_status_line chains three of them,
 * then checks the status number.
 */
#include "updater/service/service_protocol.h"

#include <charconv>

namespace morvel::update_service {

namespace {

// One unsigned decimal field followed by end or a single space.
bool take_number(std::string_view& text, std::uint32_t& out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out);
  // Rejects a sign, no digits, or a value above 4294967295, which from_chars reports as out of
  // range.
  if (ec != std::errc() || p == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(p - text.data()));
  if (text.empty()) return true;
  if (text.front() != ' ') return false;
  text.remove_prefix(1);
  // A space must be followed by more text, so "status 1 2 3 " and a double space both fail.
  return !text.empty();
}

}  // namespace

bool is_final(update_stauts_t status) {
  return status == update_stauts_t::finished || status == update_stauts_t::failed;
}

std::string status_line(const report_t& report) {
  return "status " + std::to_string(static_cast<unsigned>(report.status)) + " " + std::to_string(report.current) +
         " " + std::to_string(report.total) + "\n";
}

std::optional<report_t> parse_status_line(std::string_view line) {
  constexpr std::string_view head = "status ";
  if (line.substr(0, head.size()) != head) return std::nullopt;
  line.remove_prefix(head.size());
  std::uint32_t status = 0;
  report_t r;
  if (!take_number(line, status) || line.empty()) return std::nullopt;
  if (!take_number(line, r.current) || line.empty()) return std::nullopt;
  if (!take_number(line, r.total) || !line.empty()) return std::nullopt;
  switch (status) {
    // Only these values are accepted; 4 and any other number give none.
    case 0: case 1: case 2: case 3: case 5:
      r.status = static_cast<update_stauts_t>(status);
      return r;
    default:
      return std::nullopt;
  }
}

std::vector<std::string> line_reader_t::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  if (bad_) return lines;
  for (char c : bytes) {
    if (c == '\n') {
      // Moved out and cleared so the next line starts empty.
      lines.push_back(std::move(partial_));
      partial_.clear();
    } else if (partial_.size() >= max_line) {
      bad_ = true;
      return lines;
    } else {
      partial_.push_back(c);
    }
  }
  return lines;
}

}  // namespace morvel::update_service
