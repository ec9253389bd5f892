/*
 * Builds the default main-page address on the local page server, choosing index.html only when it
 * exists under the install folder.
 */
#include "client/app/main_page.h"

namespace morvel::app {

std::string default_main_url(const std::string& port, const std::string& install_dir,
                             const std::function<bool(const std::string& path)>& file_exists) {
  if (port.empty()) return {};
  const std::string origin = "http://127.0.0.1:" + port;
  if (file_exists(install_dir + "html/index.html")) return origin + "/html/index.html";
  return origin + "/html/not-configured.html";
}

}  // namespace morvel::app
