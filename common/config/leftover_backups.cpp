#include "common/config/leftover_backups.h"

#include <vector>

namespace fs = std::filesystem;

namespace morvel {

namespace {

bool is_leftover_backup(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.path().extension() == backup_suffix && !entry.is_directory(ec);
}

}  // namespace

void remove_leftover_backups(const fs::path& folder) {
  // Collected first: a walk over a folder that changes meanwhile may skip entries.
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (is_leftover_backup(*it)) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) {
    std::error_code rec;
    fs::remove(p, rec);
  }
}

}  // namespace morvel
