// The main page's address when config.ini names none.
#pragma once

#include <functional>
#include <string>

namespace morvel::app {

// The installation's html/index.html on the page server; in an installation
// without that page (the product package before the café's pages arrive) the
// page that tells the operator which setting names the main page. Without a
// page server port there is no default page (empty).
// file_exists answers for a path below install_dir (which ends in '/').
std::string default_main_url(const std::string& port, const std::string& install_dir,
                             const std::function<bool(const std::string& path)>& file_exists);

}  // namespace morvel::app
