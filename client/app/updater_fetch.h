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

// Writes what fetch gives to target: to a temporary file beside it, made
// executable and renamed into place, so a failed or empty download never
// replaces a working updater. Returns the failure text, empty on success.
std::string install_fetched_updater(const std::filesystem::path& target, const fetch_body_t& fetch);

}  // namespace morvel::app
