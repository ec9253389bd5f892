#include "client/app/updater_fetch.h"

#include <cerrno>
#include <fstream>

#include "common/config/ini.h"
#include "common/sign/signature.h"

namespace fs = std::filesystem;

namespace morvel::app {

std::string install_fetched_updater(const fs::path& target, const fetch_body_t& fetch, const check_body_t& check) {
  const std::string body = fetch();
  if (body.empty()) return "empty download";
  if (check) {
    if (std::string why = check(body); !why.empty()) return why;
  }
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

check_body_t updater_signature_check(const std::string& folder, fetch_body_t fetch_signature) {
  const std::string text = ini_read_file(folder + "config/update.ini", "update", "public_key", "");
  if (text.empty()) return {};
  return [text, fetch_signature = std::move(fetch_signature)](const std::string& body) -> std::string {
    const auto keys = sign::parse_public_keys(text);
    if (!keys) return "bad public_key in config/update.ini";
    const std::string signature = fetch_signature();
    if (signature.empty()) return "no signature";
    if (!sign::verify(*keys, body, signature)) return "bad signature";
    return {};
  };
}

}  // namespace morvel::app
