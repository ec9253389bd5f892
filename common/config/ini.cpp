/*
 * Reads and edits single key=value entries in INI text while leaving every other byte as it was.
 * The text is split into line offsets and each line is classified; lookup, edit and listing all
 * walk those lines, match names with ASCII case ignored, and honour only the first section of a
 * given name. The file wrappers read the whole file, apply ini_set_value and write the result
 * through write_file_atomic under a process-wide mutex. The rel_path wrappers resolve against
 * module_dir, and every public function turns failures and exceptions into the default value or
 * false.
 */
#include "common/config/ini.h"

#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/config/atomic_file.h"
#include "common/config/paths.h"
#include "common/config/whole_file.h"

namespace morvel {

namespace {

// end - begin - size is the length of the line end: 0 for a last line without one, 1 for "\n", 2
// for "\r\n".
struct line_t {
  std::size_t begin;  // offset of the content in the text
  std::size_t size;   // content length, without the line end
  std::size_t end;    // offset just past the line end
};

// For "k=v\r\nx" this yields {0,3,5} and {5,1,6}. Empty text gives no lines, and a final "\n"
// starts no empty line after it.
std::vector<line_t> split_lines(std::string_view text) {
  std::vector<line_t> lines;
  std::size_t pos = 0;
  // A UTF-8 byte order mark belongs to no line; it stays where it is on write.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    if (stop > pos && text[stop - 1] == '\r') --stop;
    lines.push_back({pos, stop - pos, next});
    pos = next;
  }
  return lines;
}

// Only space and tab count; a '\r' before '\n' was already cut off by split_lines.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only; bytes above 127 must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

enum class kind_t { blank, comment, section, key, other };

struct parsed_t {
  kind_t kind = kind_t::other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

// A header missing its ']' takes the rest of the line as its name, and text after ']' is ignored,
// so "[ a ] x" names "a". Keys split at the first '=', so a value may itself contain '='.
parsed_t parse_line(std::string_view content) {
  const std::string_view t = trim(content);
  if (t.empty()) return {kind_t::blank, {}, {}};
  if (t.front() == ';' || t.front() == '#') return {kind_t::comment, {}, {}};
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    const auto close = inner.find(']');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    return {kind_t::section, trim(inner), {}};
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return {kind_t::other, {}, {}};
  return {kind_t::key, trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// Strips one matching pair only: "\"x\"" gives x, while "'x\"" and a lone quote stay as they are.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The view is given length 3 so that the NUL is searched for; a plain C string would end before
// it.
bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Empty when the installation folder is unknown: never fall back to the
// current directory.
std::filesystem::path resolve(const std::string& rel_path) {
  const std::string base = module_dir();
  if (base.empty()) return {};
  return join_path(base, relative_part(rel_path));
}

}  // namespace

bool ini_same_name(std::string_view a, std::string_view b) { return same_name(trim(a), trim(b)); }

// For "[A]\nk=1\n[a]\nk=2", section "a" and key "k" give "1". The first matching key wins, and
// keys before any header belong to no section.
std::optional<std::string> ini_find_value(const std::string& text, const std::string& section,
                                          const std::string& key) {
  const std::string_view want_section = trim(section), want_key = trim(key);
  bool in_section = false, seen_section = false;
  for (const line_t& line : split_lines(text)) {
    const parsed_t p = parse_line(std::string_view(text).substr(line.begin, line.size));
    if (p.kind == kind_t::section) {
      // Only the first section of that name counts.
      if (in_section) return std::nullopt;
      // seen_section stops a later repeat of the section name from being searched.
      in_section = !seen_section && same_name(p.name, want_section);
      seen_section = seen_section || in_section;
    } else if (in_section && p.kind == kind_t::key && same_name(p.name, want_key)) {
      return std::string(unquote(p.value));
    }
  }
  return std::nullopt;
}

// Rejects names and values that would read back as another kind of line or would break a line.
// Otherwise it replaces the first matching key, or inserts one, or appends a new section.
std::optional<std::string> ini_set_value(const std::string& text, const std::string& section,
                                         const std::string& key, const std::string& value) {
  const std::string_view sec = trim(section), k = trim(key);
  if (sec.empty() || has_line_break(sec) || sec.find(']') != std::string_view::npos) return std::nullopt;
  if (k.empty() || has_line_break(k) || k.find('=') != std::string_view::npos ||
      k.front() == '[' || k.front() == ';' || k.front() == '#') {
    return std::nullopt;
  }
  if (has_line_break(value)) return std::nullopt;

  const std::vector<line_t> lines = split_lines(text);
  std::string eol = "\n";
  // The line end is taken from the first line only: "a\r\nb" has end 3 > 0+1+1, so CRLF is used.
  if (!lines.empty() && lines.front().begin + lines.front().size + 1 < lines.front().end) eol = "\r\n";

  bool in_section = false;
  // Insertion goes after the last non-blank line, so blank lines that separate the section from
  // the next one stay below the new key.
  std::size_t insert_after = std::string::npos;  // end offset of the section's last non-blank line
  for (const line_t& line : lines) {
    const parsed_t p = parse_line(std::string_view(text).substr(line.begin, line.size));
    if (p.kind == kind_t::section) {
      if (in_section) break;
      if (insert_after == std::string::npos && same_name(p.name, sec)) {
        in_section = true;
        insert_after = line.end;
      }
      continue;
    }
    if (!in_section) continue;
    if (p.kind == kind_t::key && same_name(p.name, k)) {
      // Keeps the line's key spelling and its line end, but drops indentation, the spacing around
      // '=' and any quotes: "  Key = old\r\n" becomes "Key=new\r\n".
      std::string out = text.substr(0, line.begin);
      out.append(p.name).append("=").append(value);
      out.append(text, line.begin + line.size, std::string::npos);
      return out;
    }
    if (p.kind != kind_t::blank) {
      insert_after = line.end;
    }
  }

  // A last line without its end gets one first. A lone '\r' there is the
  // first half of a CRLF the reader already strips; only the '\n' is missing.
  const auto end_line = [&eol](std::string& out) {
    if (out.empty() || out.back() == '\n') return;
    out += out.back() == '\r' ? "\n" : eol;
  };
  const std::string entry = std::string(k) + "=" + value + eol;
  // "[s]\na=1\n\n[t]\n" with key b=2 gives "[s]\na=1\nb=2\n\n[t]\n".
  if (insert_after != std::string::npos) {
    std::string out = text.substr(0, insert_after);
    end_line(out);
    out += entry;
    out.append(text, insert_after, std::string::npos);
    return out;
  }
  // With no such section, "" becomes "[s]\nk=v\n".
  std::string out = text;
  end_line(out);
  out.append("[").append(sec).append("]").append(eol).append(entry);
  return out;
}

// Yields def when the file cannot be read, when the key is absent, or on an exception.
std::string ini_read_file(const std::filesystem::path& file, const std::string& section,
                          const std::string& key, const std::string& def) {
  try {
    std::string text;
    if (!read_whole_file(file, text)) return def;
    const auto found = ini_find_value(text, section, key);
    if (!found) return def;
    return *found;
  } catch (...) {
    return def;
  }
}

bool ini_write_file(const std::filesystem::path& file, const std::string& section,
                    const std::string& key, const std::string& value, file_access_t access) {
  // One writer at a time in this process, so concurrent writes of different
  // keys of one file do not undo each other.
  static std::mutex write_mutex;
  try {
    std::lock_guard<std::mutex> lock(write_mutex);
    std::string text;
    std::error_code ec;
    // Only a regular file is rewritten: a FIFO in its place would hold the writer.
    if (std::filesystem::exists(file, ec) && !read_regular_file(file, text, 64 << 20)) return false;
    const auto changed = ini_set_value(text, section, key, value);
    if (!changed) return false;
    return write_file_atomic(file, *changed, access);
  } catch (...) {
    return false;
  }
}

// An unknown installation folder gives def instead of a path relative to the working directory.
std::string ini_read_value(const std::string& rel_path, const std::string& section,
                           const std::string& key, const std::string& def) {
  try {
    const auto file = resolve(rel_path);
    return file.empty() ? def : ini_read_file(file, section, key, def);
  } catch (...) {
    return def;
  }
}

bool ini_write_value(const std::string& rel_path, const std::string& section,
                     const std::string& key, const std::string& value) {
  try {
    const auto file = resolve(rel_path);
    // Writes with the default shared access.
    return !file.empty() && ini_write_file(file, section, key, value);
  } catch (...) {
    return false;
  }
}

}  // namespace morvel

namespace morvel {

// Lists each key once, taken from its first occurrence in the first section of its name, with the
// spelling of the first header. "[S]\nk=1\nK=2\n[s]\nj=3" gives only {S,k,1}.
std::vector<ini_entry_t> ini_entries(const std::string& text) {
  // Names compare as same_name does: ASCII case ignored.
  const auto folded = [](std::string_view name) {
    std::string out(name);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  std::vector<ini_entry_t> out;
  std::set<std::string> sections_seen, keys_seen;
  bool counted = false;  // inside the first section of its name
  std::string section;
  for (const line_t& line : split_lines(text)) {
    const parsed_t p = parse_line(std::string_view(text).substr(line.begin, line.size));
    if (p.kind == kind_t::section) {
      section = std::string(p.name);
      counted = sections_seen.insert(folded(section)).second;
    } else if (counted && p.kind == kind_t::key &&
               keys_seen.insert(folded(section) + '\n' + folded(p.name)).second) {
      out.push_back({section, std::string(p.name), std::string(unquote(p.value))});
    }
  }
  return out;
}

}  // namespace morvel
