/*
 * Maps a request-target to a relative file path. The absolute-form prefix is cut down to its path,
 * query and fragment are dropped and escapes are decoded. The decoded text is then screened, and
 * empty and "." segments are removed. is_private_path tests such a path against fixed lower-case
 * names, folding case for ASCII letters only.
 */
#include "client/browser/page_server/request_path.h"

namespace morvel::page {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != prefix[i]) return false;
  }
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_nocase(a, b);
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && starts_with_nocase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::optional<std::string> relative_path_from_target(std::string_view target) {
  // Absolute form ("http://host/path"): the authority is ours by definition
  // of the connection, only the path matters.
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (starts_with_nocase(target, scheme)) {
      target.remove_prefix(scheme.size());
      const std::size_t slash = target.find_first_of("/?#");
      if (slash == std::string_view::npos || target[slash] != '/') {
        target = "/";
      } else {
        target.remove_prefix(slash);
      }
      break;
    }
  }
  // Anything left that does not begin with '/', such as "*", yields nothing.
  if (target.empty() || target.front() != '/') return std::nullopt;

  const std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);

  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded.push_back(target[i]);
      continue;
    }
    // Both hex digits must follow the '%': in "/a%4", i + 2 equals the size, so nothing is
    // returned.
    if (i + 2 >= target.size()) return std::nullopt;
    const int hi = hex_value(target[i + 1]);
    const int lo = hex_value(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // hi * 16 + lo gives the byte, so "%2e%2e" becomes ".." and is refused below.
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }

  // Checked after decoding, so escaped forms cannot slip past.
  if (decoded.find("..") != std::string::npos) return std::nullopt;
  if (decoded.find('\\') != std::string::npos) return std::nullopt;
  if (decoded.find('\0') != std::string::npos) return std::nullopt;

  std::string path;
  path.reserve(decoded.size());
  std::size_t pos = 0;
  // Joins the non-empty segments other than "." with single slashes: "/html//./index.html/" gives
  // "html/index.html".
  while (pos < decoded.size()) {
    std::size_t next = decoded.find('/', pos);
    if (next == std::string::npos) next = decoded.size();
    const std::string_view segment(decoded.data() + pos, next - pos);
    if (!segment.empty() && segment != ".") {
      if (!path.empty()) path.push_back('/');
      path.append(segment);
    }
    pos = next + 1;
  }
  return path;
}

bool is_private_path(std::string_view relative) {
  // Prefixes and suffix in lower case: starts_with_nocase folds only its
  // first argument.
  static constexpr std::string_view private_folders[] = {"config", "log", "dump", "updatetemp"};
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const std::size_t slash = relative.find('/');
  // Only a whole first segment matches: "Config/x" is private, while "configs/x" is not.
  const std::string_view first = relative.substr(0, slash);
  for (std::string_view folder : private_folders) {
    if (equals_nocase(first, folder)) return true;
  }
  // Under "vantor", only a second segment equal to "logs", in any case, is private. "vantor" on
  // its own is not.
  if (equals_nocase(first, "vantor") && slash != std::string_view::npos) {
    const std::string_view rest = relative.substr(slash + 1);
    if (equals_nocase(rest.substr(0, rest.find('/')), "logs")) return true;
  }
  // The suffix applies at any depth, whatever folder holds the file.
  return ends_with_nocase(relative, ".~tmp");
}

}  // namespace morvel::page
