// Fetching the updater when it cannot be started, for the next start.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/log/logger.h"

namespace morvel::app {

// Path of the updater below the update server.
inline constexpr const char* updater_download_path = "/update/orbin/clients/update/update.exe";

// Fetches the body (with its own retries); empty when nothing came.
using fetch_body_t = std::function<std::string()>;

// Decides whether a fetched body may be written: the failure text, empty when it may.
using check_body_t = std::function<std::string(const std::string& body)>;

// Writes what fetch gives to target: to a temporary file beside it, made
// executable and renamed into place, so a failed or empty download never
// replaces a working updater. With a check, only a body it accepts is
// written. Returns the failure text, empty on success.
std::string install_fetched_updater(const std::filesystem::path& target, const fetch_body_t& fetch,
                                    const check_body_t& check = {});

// With [update] public_key set in config/update.ini below folder (ending in
// '/'): a check that fetches the program's detached signature (the download
// path with ".sig" appended) and accepts only a body signed by one of the
// keys. Without a key: no check (an empty function).
check_body_t updater_signature_check(const std::string& folder, fetch_body_t fetch_signature);

}  // namespace morvel::app
