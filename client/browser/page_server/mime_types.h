// Content type sent for a file, chosen by its extension.
#pragma once

#include <string_view>

namespace morvel::page {

// `path` is the file's path or name; the extension is compared without
// regard to case. Unknown or missing extensions give "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}  // namespace morvel::page
