// Backups an update leaves beside the files it replaced while they ran
// ("<file>.~tmp"): whichever program starts next, the client or the updater,
// removes them with this one clean-up.
#pragma once

#include <filesystem>

namespace morvel {

// Suffix of a backup of an installed file that could not be overwritten.
inline constexpr const char* backup_suffix = ".~tmp";

// Deletes every entry below folder, at every level, whose name ends in
// backup_suffix and that is not a folder (nor a link to one); errors are
// ignored.
void remove_leftover_backups(const std::filesystem::path& folder);

}  // namespace morvel
