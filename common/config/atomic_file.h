// Replacing a file so that a crash at any moment leaves either the old or the
// new content whole, never a mixture or an empty file.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvel {

// Who may read the file written.
enum class file_access_t {
  shared,      // an existing file keeps its permission bits; a new one gets 0644
  owner_only,  // always 0600, and a missing folder is made 0700
};

// Writes data to a temporary file in the same folder, flushes it to disk and
// renames it over file; then flushes the folder. A missing folder is created.
// The rename replaces a link of that name, never what it points to. False on
// any failure, in which case file is untouched and the temporary file removed.
// After a success, temporary files of the same name that a killed writer left
// and that nobody has touched for a minute are removed.
bool write_file_atomic(const std::filesystem::path& file, std::string_view data,
                       file_access_t access = file_access_t::shared);

}  // namespace morvel
