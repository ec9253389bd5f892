/*
 * String-only path helpers that accept both '/' and '\' as separators and never touch the disk.
 */
#include "common/config/paths.h"

#include <algorithm>

namespace morvel {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

std::string join_path(const std::string& base, const std::string& tail) {
  std::string t = tail;
  std::replace(t.begin(), t.end(), '\\', '/');
  if (base.empty() || t.empty()) return base + t;
  const char last = base.back();
  // For example, "C:" + "x" gives "C:x", and "/p/" + "a\b" gives "/p/a/b".
  if (last == ':' || is_sep(last)) return base + t;
  return base + '/' + t;
}

std::string relative_part(const std::string& path) {
  std::size_t pos = 0;
  // For example, "C:\d\t.ini" gives "d\t.ini", "//srv/share/f" gives "share/f", "///x" gives "x",
  // and "C:" alone gives the empty text.
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    pos = 2;  // drive
  } else if (path.size() > 2 && is_sep(path[0]) && is_sep(path[1]) && !is_sep(path[2])) {
    // Network root name: two separators and the server name up to the next one.
    pos = 2;
    while (pos < path.size() && !is_sep(path[pos])) ++pos;
  }
  while (pos < path.size() && is_sep(path[pos])) ++pos;
  return path.substr(pos);
}

}  // namespace morvel
