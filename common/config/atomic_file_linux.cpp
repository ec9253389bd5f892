#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/config/atomic_file.h"
#include "common/config/layout.h"

namespace morvel {

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary name of a replacement of `name`: "." + name + "." + 6 characters.
bool is_temporary_of(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; every later crash would add one. Those untouched for a
// while belong to no write in progress (a write takes far less), so they go.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temporary_of(it->path().filename().string(), name)) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const auto changed = fs::last_write_time(it->path(), entry_ec);
    if (!entry_ec && now - changed > std::chrono::minutes(1)) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

bool write_file_atomic(const std::filesystem::path& file, std::string_view data, file_access_t access) {
  const std::filesystem::path dir = file.parent_path();
  const bool owner_only = access == file_access_t::owner_only;
  if (!dir.empty()) {
    std::error_code ec;
    if (owner_only) {
      if (!make_private_folder(dir.string())) return false;
    } else {
      std::filesystem::create_directories(dir, ec);
      if (ec) return false;
    }
  }

  // Only the permission bits carry over: set-id bits never do, and a link's
  // target lends nothing to the file that replaces the link.
  mode_t mode = owner_only ? 0600 : 0644;
  struct stat st {};
  if (!owner_only && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;

  // Hidden name in the same folder, so the rename stays on one file system.
  std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool ok = write_all(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmpl.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return false;
  }
  sync_folder(dir);
  remove_stale_temporaries(dir, file.filename().string());
  return true;
}

}  // namespace morvel
