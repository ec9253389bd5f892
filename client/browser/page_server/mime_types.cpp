/*
 * Maps the extension of a path's last component to a content type through a case-insensitive
 * linear search of a fixed table, falling back to application/octet-stream.
 */
#include "client/browser/page_server/mime_types.h"

#include <array>
#include <cctype>
#include <string>

namespace morvel::page {
namespace {

// Both views point at string literals, so the table is constexpr and returned types never dangle.
struct mapping_t {
  std::string_view extension;
  std::string_view type;
};

// Text types carry the charset: the pages are UTF-8 and some omit a meta tag.
constexpr std::array<mapping_t, 33> mime_rows{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"webmanifest", "application/manifest+json"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the part after the last slash counts, so "a.d/readme" has no extension; "archive." and
  // extensions over 16 characters fall through to the default.
  if (dot != std::string_view::npos && dot + 1 < name.size() && name.size() - dot - 1 <= 16) {
    std::string ext(name.substr(dot + 1));
    // The unsigned char cast keeps tolower defined for bytes above 127; "photo.JPG" becomes "jpg"
    // and maps to image/jpeg.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const mapping_t& m : mime_rows) {
      if (m.extension == ext) return m.type;
    }
  }
  // Unknown extensions, such as ".htaccess" giving "htaccess", end here.
  return "application/octet-stream";
}

}  // namespace morvel::page
