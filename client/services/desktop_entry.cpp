// Desktop Entry launchers (freedesktop Desktop Entry format, version 1.5).
#include "client/services/desktop_service.h"

#include "common/sys/process.h"

namespace morvel {

namespace {

// A string value: backslash and the control characters are escaped, so the
// value stays on its one line.
std::string escape_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// One argument of an Exec line: always quoted, with the characters the
// format reserves inside quotes escaped, and '%' doubled so no field code
// expands. The value escaping above applies on top.
std::string exec_argument(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string desktop_entry_text(const std::string& name, const std::string& program, const std::string& params,
                               const std::string& icon, const std::string& comment) {
  std::vector<std::string> words{program, "command"};
  if (auto split = split_arguments(params)) {
    words.insert(words.end(), split->begin(), split->end());
  } else {
    words.push_back(params);
  }
  std::string exec;
  for (const auto& w : words) {
    if (!exec.empty()) exec.push_back(' ');
    exec += exec_argument(w);
  }
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
  text += "Name=" + escape_value(name) + "\n";
  text += "Exec=" + escape_value(exec) + "\n";
  if (!icon.empty()) text += "Icon=" + escape_value(icon) + "\n";
  if (!comment.empty()) text += "Comment=" + escape_value(comment) + "\n";
  text += "Terminal=false\n";
  return text;
}

}  // namespace morvel
