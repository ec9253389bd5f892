// What a signed manifest states about itself besides its files: the
// publication's version and the moment it stops being valid, and the
// versions this installation has accepted before.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvel {

// Highest manifest version accepted so far, below the updater's folder.
// Pages write only config/config.ini, never this file.
inline constexpr const char* update_state_file = "config/update.state";

// A manifest that must not be used: the reason is the text.
class manifest_refused_t : public std::runtime_error {
 public:
  explicit manifest_refused_t(const std::string& why) : std::runtime_error(why) {}
};

// "YYYY-MM-DDThh:mm:ssZ" (UTC) and back; nullopt for any other form.
std::optional<std::time_t> parse_utc(const std::string& text);
std::string format_utc(std::time_t t);

// A decimal version without sign or spaces; nullopt otherwise.
std::optional<std::uint64_t> parse_version(const std::string& text);

// The state file: one line "<version> <manifest address>" per manifest.
class accepted_versions_t {
 public:
  explicit accepted_versions_t(std::string path) : path_(std::move(path)) {}
  // The version accepted for the address; nullopt when none was.
  std::optional<std::uint64_t> get(const std::string& url) const;
  // Records version unless a higher one is recorded; false when the file
  // cannot be written.
  bool raise(const std::string& url, std::uint64_t version) const;

 private:
  std::string path_;
};

}  // namespace morvel
