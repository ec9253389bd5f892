// Replacing a file so that a crash at any moment leaves either the old or the
// new content whole, never a mixture or an empty file.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvel {

// Writes data to a temporary file in the same folder, flushes it to disk and
// renames it over file; then flushes the folder. A missing folder is created.
// An existing file keeps its permission bits; a new file gets 0644. False on
// any failure, in which case file is untouched and the temporary file removed.
// After a success, temporary files of the same name that a killed writer left
// and that nobody has touched for a minute are removed.
bool write_file_atomic(const std::filesystem::path& file, std::string_view data);

}  // namespace morvel
