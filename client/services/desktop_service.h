// Desktop integration for pages: opening a web address in the user's browser,
// desktop launchers, the wallpaper, and the (inert) download request. Every
// reply of these commands carries its data as JSON text.
#pragma once

#include <string>
#include <vector>

namespace morvel {

// Longest address handed to the fallback browser, in bytes.
inline constexpr std::size_t open_url_max_bytes = 4096;
// The browser started when the desktop has no handler for an address.
inline constexpr const char* fallback_browser = "x-www-browser";
inline constexpr const char* wallpaper_schema = "org.gnome.desktop.background";

class desktop_service_t {
 public:
  struct options_t {
    // The program a launcher starts: the client itself.
    std::string client_path;
    // GSettings schema holding the wallpaper keys.
    std::string wallpaper_schema = morvel::wallpaper_schema;
    // Folders no launcher is written into, nor below: the installation
    // folder, which the page server serves to the views as trusted pages.
    std::vector<std::string> closed_folders;
  };
  explicit desktop_service_t(options_t options);

  std::string open_default_browser(const std::string& param);
  std::string create_desk_shortcut(const std::string& param);
  std::string create_desk_image(const std::string& param);
  std::string download_file(const std::string& param);

 private:
  options_t options_;
};

// The text of a Desktop Entry launcher that runs program with the arguments
// "command" and the words of params (split with shell-like quoting; one word
// when the quoting is broken). Every value is escaped, so no input can add a
// key or change the program.
std::string desktop_entry_text(const std::string& name, const std::string& program, const std::string& params,
                               const std::string& icon, const std::string& comment);

// The wallpaper as a GSettings change would be applied: the file URI of an
// absolute path; empty when path is not absolute.
std::string wallpaper_uri(const std::string& path);

}  // namespace morvel
