// File operations of the replacement pass. Every write into the installation
// goes to a complete copy in the target's own folder that is then renamed
// over the target, so a crash never leaves a half-written installed file.
#pragma once

#include <filesystem>
#include <string>

#include "common/config/leftover_backups.h"

namespace morvel {

// Copies from over to, never through a link standing at to. Refused, like an
// overwrite in place would be, when to is a running program (ETXTBSY) or
// cannot be opened for writing. The copy keeps to's permission bits without
// set-user-id and set-group-id; a new file, or one taking a link's place, gets
// 0755 when it is a program (ELF or "#!" script), else 0644. Returns 0 or the
// errno of the failure; to is then unchanged. Once to has a backup
// (make_backup), probe is false: the copy then takes to's place whatever runs
// from it.
int copy_over(const std::filesystem::path& from, const std::filesystem::path& to, bool probe = true);

// Makes backup (to's path + backup_suffix) hold to's current file while to
// stays in place, so a crash at any moment leaves to whole: a hard link, or a
// rename where the file system has no links. Returns 0 or errno.
int make_backup(const std::filesystem::path& to, const std::filesystem::path& backup);

// Writes bytes to a new file at path (mode 0644); anything already at path,
// a link included, is an error. Returns 0 or errno.
int write_whole_file(const std::filesystem::path& path, const void* data, std::size_t size);

// Makes folder a folder of ours that only we may enter (0700): anything else
// at its name (a link, another account's folder) is removed first. The
// parent must exist. Returns 0 or errno.
int claim_private_folder(const std::filesystem::path& folder);

// The system's text for an error number.
std::string error_text(int err);

}  // namespace morvel
