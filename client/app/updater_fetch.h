// Fetching the updater when it cannot be started, for the next start.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "common/log/logger.h"

namespace morvel::app {

// Path of the updater below the update server (installations without a key).
inline constexpr const char* updater_download_path = "/update/orbin/clients/update/update.exe";

// Fetches the body (with its own retries); empty when nothing came.
using fetch_body_t = std::function<std::string()>;

// Writes what fetch gives to target: to a temporary file beside it, made
// executable and renamed into place, so a failed or empty download never
// replaces a working updater. Returns the failure text, empty on success.
std::string install_fetched_updater(const std::filesystem::path& target, const fetch_body_t& fetch);

// Where a signed installation takes its updater from: the entry of the
// updater program in the signed self-update manifest, never a bare file.
struct signed_updater_source_t {
  std::string public_keys;    // [update] public_key
  std::string manifest_url;   // the self-update manifest's address
  std::string state_path;     // the versions the updater accepted (read only)
  std::function<std::string(const std::string& url)> fetch;  // a body, empty on failure
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

struct fetched_updater_t {
  std::string program;  // the verified bytes; empty on failure
  std::string error;    // why not
};

// The manifest must be signed by one of the keys for the updater's own files
// (not the client's), unexpired and not older than the version accepted
// before; the program's bytes must match its entry's SHA-256.
fetched_updater_t fetch_signed_updater(const signed_updater_source_t& source);

}  // namespace morvel::app
