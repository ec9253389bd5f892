#include "client/app/updater_fetch.h"

#include <cerrno>
#include <fstream>

namespace fs = std::filesystem;

namespace morvel::app {

std::string install_fetched_updater(const fs::path& target, const fetch_body_t& fetch) {
  const std::string body = fetch();
  if (body.empty()) return "empty download";
  fs::path tmp = target;
  tmp += ".download";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.flush();
    if (!out) {
      const int err = errno;
      std::error_code ec;
      fs::remove(tmp, ec);
      return "write file error[" + std::to_string(err) + "]";
    }
  }
  std::error_code ec;
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (!ec) fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code rec;
    fs::remove(tmp, rec);
    return "write file error[" + std::to_string(ec.value()) + "]";
  }
  return {};
}

}  // namespace morvel::app
