// The ini reader and writer on arbitrary text and names: a write the writer
// accepts must read back as the value written (as far as the format keeps
// it), and must not change what other keys read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "common/config/ini.h"

namespace {

// Values the format returns as written: no surrounding blanks, no quote pair.
bool keeps_as_written(const std::string& v) {
  if (v.empty()) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(v.front()) || blank(v.back())) return false;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return false;
  return v.find('\r') == std::string::npos && v.find('\n') == std::string::npos;
}

// A name as the reader compares it: trimmed, ASCII lower case.
std::string name_of(std::string s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.erase(0, 1);
  while (!s.empty() && blank(s.back())) s.pop_back();
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24);
  const std::string key = in.ConsumeRandomLengthString(24);
  const std::string value = in.ConsumeRandomLengthString(48);
  const std::string other_section = in.ConsumeRandomLengthString(24);
  const std::string other_key = in.ConsumeRandomLengthString(24);
  const std::string text = in.ConsumeRemainingBytesAsString();

  (void)morvel::ini_find_value(text, section, key);
  const auto other_before = morvel::ini_find_value(text, other_section, other_key);
  const auto written = morvel::ini_set_value(text, section, key, value);
  if (!written) return 0;
  const auto back = morvel::ini_find_value(*written, section, key);
  if (!back) std::abort();
  if (keeps_as_written(value) && *back != value) std::abort();
  // The same section and key compare case-insensitively, so only clearly
  // different names must be untouched.
  if (name_of(other_section) != name_of(section) || name_of(other_key) != name_of(key)) {
    if (morvel::ini_find_value(*written, other_section, other_key) != other_before) std::abort();
  }
  return 0;
}
