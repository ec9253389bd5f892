// Reading values from a registry export file (.reg) that stands for the
// local-machine hive on this system.
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "common/config/whole_file.h"
#include "common/sys/system.h"
#include "common/sys/text.h"

namespace morvel {

namespace {

// reg_read_value treats a value longer than this many bytes as absent.
constexpr std::size_t max_value_bytes = 1024;

// Lower-cases ASCII letters only; other bytes, including multi-byte UTF-8, pass through unchanged,
// so name matching ignores case just for A to Z.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Stripping the carriage return lets lines of a CRLF file compare like LF ones; split_lines has
// already removed the newline itself.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Key path below the local-machine hive, lower-cased, without surrounding
// backslashes; none for another hive.
std::optional<std::string> hklm_relative(std::string_view path) {
  std::string p = lower(trim(path));
  // Both root spellings are accepted, e.g. "HKLM\Software\X\" gives "software\x", and the bare
  // root gives the empty path, the key for values directly under the hive.
  for (const std::string_view root : {"hkey_local_machine", "hklm"}) {
    if (p == root) return std::string();
    // The backslash check keeps "hklmfoo" from counting as a path under "hklm".
    if (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '\\') {
      p = p.substr(root.size() + 1);
      while (!p.empty() && p.back() == '\\') p.pop_back();
      return p;
    }
  }
  return std::nullopt;
}

// Puts a caller's key path in the form parse stores: a path naming the hive loses its root, any
// other is taken as already relative and loses only outer backslashes, e.g. "\Software\X\" gives
// "software\x".
std::string normal_key(std::string_view key_path) {
  std::string p = lower(trim(key_path));
  if (auto rel = hklm_relative(p)) return *rel;
  while (!p.empty() && p.front() == '\\') p.erase(0, 1);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

// A quoted text with \\ and \" escapes starting at s[pos] == '"'; pos moves past it.
std::optional<std::string> quoted(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    if (s[pos] == '\\' && pos + 1 < s.size()) {
      out += s[++pos];
    } else if (s[pos] == '"') {
      ++pos;
      return out;
    } else {
      out += s[pos];
    }
  }
  // No closing quote: the whole text is rejected.
  return std::nullopt;
}

// Turns a comma list of hex bytes into raw bytes, e.g. "41, 00,42" gives 'A', 0, 'B'; empty items
// are skipped, and one item that is not wholly hex or exceeds 0xFF rejects the list.
std::optional<std::string> hex_bytes(std::string_view list) {
  std::string out;
  std::size_t pos = 0;
  while (pos < list.size()) {
    // With no comma left the item runs to the end, and pos becomes size + 1, ending the loop.
    const std::size_t comma = std::min(list.find(',', pos), list.size());
    const std::string_view item = trim(list.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    char* end = nullptr;
    const std::string text(item);
    const unsigned long b = std::strtoul(text.c_str(), &end, 16);
    // A non-NUL end marks trailing characters that are not hex digits.
    if (*end != '\0' || b > 0xFF) return std::nullopt;
    out += static_cast<char>(b);
  }
  return out;
}

struct reg_file_t {
  bool unicode = false;  // version 5 file: string data in hex form is UTF-16LE
  // Relative key path to a map from lower-cased value name (empty for the default value) to its
  // stored bytes.
  std::map<std::string, std::map<std::string, std::string>> keys;
};

// Gives UTF-8 text: an FF FE start means UTF-16LE, an EF BB BF start is dropped, and other bytes
// are kept when valid UTF-8.
std::string decode_file(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return utf16le_to_utf8(std::string_view(bytes).substr(2));
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  // Old exports are in the system's narrow code page.
  if (!is_valid_utf8(bytes)) return from_gbk(bytes);
  return bytes;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // The <= keeps a final empty line after a trailing '\n', and makes empty text one empty line.
  while (pos <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Later lines override earlier ones: a value set twice keeps the last data, and a deleted key
// disappears with everything below it.
reg_file_t parse(const std::string& text) {
  reg_file_t file;
  const auto lines = split_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return file;
  const std::string_view header = trim(lines[i]);
  // The header must match exactly, case included; only the version 5 header marks UTF-16LE text
  // data.
  if (header == "Windows Registry Editor Version 5.00") {
    file.unicode = true;
  } else if (header != "REGEDIT4") {
    return file;  // not a registry file
  }

  std::map<std::string, std::string>* current = nullptr;
  for (++i; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.rfind(']');
      // Without a closing ']' the rest of the line is taken as the path.
      std::string_view path = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      // A key outside the hive leaves current null, so its value lines are skipped.
      current = nullptr;
      if (!path.empty() && path.front() == '-') {
        if (auto rel = hklm_relative(path.substr(1))) {
          for (auto it = file.keys.begin(); it != file.keys.end();) {
            // Comparing with path + "\" removes "software\x" and "software\x\y" but keeps
            // "software\xy".
            const bool below = it->first == *rel || it->first.rfind(*rel + "\\", 0) == 0;
            it = below ? file.keys.erase(it) : std::next(it);
          }
        }
        continue;
      }
      // operator[] creates the key even if no values follow, so an empty key section is still
      // found.
      if (auto rel = hklm_relative(path)) current = &file.keys[*rel];
      continue;
    }
    if (!current) continue;

    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (auto n = quoted(line, pos)) {
      name = lower(*n);
    } else {
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::string_view data = line.substr(pos);

    if (data == "-") {
      current->erase(name);
    } else if (!data.empty() && data.front() == '"') {
      std::size_t qpos = 0;
      // String values are stored with a trailing NUL, e.g. "abc" becomes the 4 bytes a, b, c, 0;
      // anything after the closing quote is ignored.
      if (auto s = quoted(data, qpos)) (*current)[name] = *s + '\0';
    } else if (lower(data.substr(0, 6)) == "dword:") {
      const std::string digits(trim(data.substr(6)));
      char* end = nullptr;
      const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
      // Rejects empty digits, trailing non-hex text and values above 32 bits.
      if (digits.empty() || *end != '\0' || v > 0xFFFFFFFFul) continue;
      std::string bytes(4, '\0');
      // Little-endian: dword:00000102 gives the bytes 02 01 00 00.
      for (int b = 0; b < 4; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
      (*current)[name] = bytes;
    } else if (lower(data.substr(0, 3)) == "hex") {
      // hex:..., or hex(<type>):...; long lists continue on lines ending in '\'.
      const auto colon = data.find(':');
      if (colon == std::string_view::npos) continue;
      std::string type = "3";
      // "hex(2):..." gives type "2"; a plain "hex:" keeps type "3".
      if (data.size() > 4 && data[3] == '(') type = lower(data.substr(4, data.find(')') - 4));
      std::string list(data.substr(colon + 1));
      // A trailing backslash is dropped and the next trimmed line appended; advancing i keeps
      // continuation lines from being parsed again.
      while (!list.empty() && list.back() == '\\' && i + 1 < lines.size()) {
        list.pop_back();
        list += trim(lines[++i]);
      }
      auto bytes = hex_bytes(list);
      if (!bytes) continue;
      // Text types come back as narrow text, as a narrow registry query gives them.
      const bool text_type = type == "1" || type == "2" || type == "7";
      // A REGEDIT4 file's text data is kept as its bytes.
      if (text_type && file.unicode) bytes = utf16le_to_utf8(*bytes);
      (*current)[name] = *bytes;
    }
  }
  return file;
}

}  // namespace

std::string hklm_file_path() {
  const char* env = std::getenv("ORBIN_HKLM_FILE");
  // An empty variable counts as unset.
  if (env && *env) return env;
  return "/etc/orbin/hklm.reg";
}

std::string reg_read_value(const std::string& file_bytes, const std::string& key_path,
                           const std::string& value_name) {
  try {
    // The file is parsed afresh on every call; nothing is cached.
    const reg_file_t file = parse(decode_file(file_bytes));
    const auto key = file.keys.find(normal_key(key_path));
    if (key == file.keys.end()) return {};
    const auto value = key->second.find(lower(value_name));
    if (value == key->second.end() || value->second.size() > max_value_bytes) return {};
    return value->second;
  } catch (...) {
    return {};
  }
}

std::string read_hklm_value(const std::string& key_path, const std::string& value_name) {
  try {
    std::string bytes;
    // The file is read again on each call.
    if (!read_whole_file(hklm_file_path(), bytes)) return {};
    return reg_read_value(bytes, key_path, value_name);
  } catch (...) {
    return {};
  }
}

}  // namespace morvel
