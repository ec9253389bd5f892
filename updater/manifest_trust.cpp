/*
 * Parses and formats UTC timestamps and decimal versions, and keeps a per-address record of
 * accepted manifest versions. accepted_versions_t reads its whole state file on every call, with
 * no cache. raise writes the file back whole through write_file_atomic, ordered by address because
 * the map is ordered.
 */
#include "updater/manifest_trust.h"

#include <fstream>
#include <map>
#include <sstream>

#include "common/config/atomic_file.h"

namespace morvel {

namespace {

// The caller keeps from + n within s; each call here comes after a length check.
bool digits(const std::string& s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int number(const std::string& s, std::size_t from, std::size_t n) { return std::stoi(s.substr(from, n)); }

// Lines without a space or with an unparsable version are skipped, and for a repeated address the
// last line wins.
std::map<std::string, std::uint64_t> read_state(const std::string& path) {
  std::map<std::string, std::uint64_t> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    if (const auto v = parse_version(line.substr(0, space))) out[line.substr(space + 1)] = *v;
  }
  return out;
}

}  // namespace

std::optional<std::time_t> parse_utc(const std::string& t) {
  // 2024-01-31T23:59:59Z
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z') {
    return std::nullopt;
  }
  if (!digits(t, 0, 4) || !digits(t, 5, 2) || !digits(t, 8, 2) || !digits(t, 11, 2) || !digits(t, 14, 2) ||
      !digits(t, 17, 2)) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = number(t, 0, 4) - 1900;
  tm.tm_mon = number(t, 5, 2) - 1;
  tm.tm_mday = number(t, 8, 2);
  tm.tm_hour = number(t, 11, 2);
  tm.tm_min = number(t, 14, 2);
  tm.tm_sec = number(t, 17, 2);
  // A copy is kept because timegm rewrites tm in place with the normalised time.
  const std::tm asked = tm;
  const std::time_t when = ::timegm(&tm);
  // timegm normalises a day 31 of a short month and the like: refuse those.
  if (when == static_cast<std::time_t>(-1) || tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  return when;
}

std::string format_utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::optional<std::uint64_t> parse_version(const std::string& text) {
  // At most 19 digits keeps the value below 10^19, inside uint64's range of about 1.8×10^19, so
  // stoull cannot overflow.
  if (text.empty() || text.size() > 19 || !digits(text, 0, text.size())) return std::nullopt;
  return std::stoull(text);
}

std::optional<std::uint64_t> accepted_versions_t::get(const std::string& url) const {
  const auto state = read_state(path_);
  if (const auto it = state.find(url); it != state.end()) return it->second;
  return std::nullopt;
}

bool accepted_versions_t::raise(const std::string& url, std::uint64_t version) const {
  auto state = read_state(path_);
  // An equal or higher recorded version leaves the file untouched and still counts as success.
  if (const auto it = state.find(url); it != state.end() && it->second >= version) return true;
  state[url] = version;
  std::ostringstream text;
  for (const auto& [u, v] : state) text << v << ' ' << u << '\n';
  return write_file_atomic(path_, text.str());
}

}  // namespace morvel
