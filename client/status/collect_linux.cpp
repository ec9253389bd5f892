/*
 * Builds the support archive on Linux. write_collection creates the target exclusively, adds the
 * status text and the settings texts, then gathers regular files from the log, dump and service
 * log folders, newest first. Each file contributes at most its tail, bounded by the per-file limit
 * and by what remains of the total, and every file skipped or shortened is named in left_out.txt.
 * The archive's device and inode, taken right after it is opened, are passed down so that an
 * archive made inside one of those folders is never read into itself.
 */
#include "client/status/collect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "client/status/tar_gz.h"

namespace morvel::status {

namespace {

constexpr const char* top = "orbin-report/";

struct candidate_t {
  std::string folder, name, archive_name;
  std::time_t mtime = 0;
};

// Regular files of folder, newest first; nothing when it cannot be read.
std::vector<candidate_t> files_of(const std::string& folder, const std::string& archive_folder,
                                  const struct stat& archive) {
  std::vector<candidate_t> out;
  if (folder.empty()) return out;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  // Caps the listing at 100000 entries, so a huge folder cannot grow the list without bound.
  constexpr std::size_t max_entries = 100000;
  while (const dirent* e = ::readdir(dir)) {
    if (out.size() >= max_entries) break;
    struct stat st {};
    // Stats without following links, so a symlink, even one to a readable file, is not a regular
    // file here and is skipped.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) continue;  // the archive itself
    out.push_back({folder, e->d_name, std::string(top) + archive_folder + e->d_name, st.st_mtime});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const candidate_t& a, const candidate_t& b) { return a.mtime > b.mtime; });
  return out;
}

// At most the last max bytes of a regular file, not through a link and not
// the archive being written (same device and inode).
bool read_tail(const candidate_t& c, std::size_t max, const struct stat& archive, std::string& out, bool& cut) {
  const std::string path = c.folder + c.name;
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open of a FIFO from waiting
  // for a writer. The fstat below then checks the opened file itself and rejects anything that is
  // not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_dev == archive.st_dev && st.st_ino == archive.st_ino);
  cut = ok && static_cast<std::uint64_t>(st.st_size) > max;
  // For a 10-byte file and max 4, reading starts at offset 6, which gives the last 4 bytes.
  if (cut) ok = ::lseek(fd, st.st_size - static_cast<off_t>(max), SEEK_SET) >= 0;
  out.clear();
  // Stops at max bytes even if the file grows while it is read. An interrupted read is retried,
  // and end of file ends the loop.
  while (ok && out.size() < max) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string settings_text(const std::vector<setting_in_force_t>& settings, const std::string& file) {
  std::string out = "; " + file + ": the settings in force, each with the file it comes from; secrets left out\n";
  std::string section;
  for (const setting_in_force_t& s : settings) {
    if (s.file != file || s.ignored) continue;
    // A section header is written whenever the section differs from the previous entry's.
    if (section.empty() || s.section != section) {
      section = s.section;
      out += "[" + section + "]\n";
    }
    out += "; " + s.role + " " + s.path + "\n";
    if (is_secret(s.key, s.value)) {
      out += "; " + s.key + " is set (secret, left out)\n";
    } else {
      out += s.key + "=" + without_url_passwords(s.value) + "\n";
    }
  }
  return out;
}

std::string write_collection(const std::string& target, const status_places_t& places,
                             const std::string& status_text, const collect_limits_t& limits) {
  // Never an existing file, never through a link at that name.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return target + ": " + std::strerror(errno);
  struct stat archive {};
  if (::fstat(fd, &archive) != 0 || ::fchmod(fd, 0600) != 0) {
    const std::string why = target + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(target.c_str());
    return why;
  }
  const std::time_t now = std::time(nullptr);
  tar_gz_writer_t tar(fd);
  tar.add(std::string(top) + "status.txt", status_text, now);
  const auto settings = settings_in_force(settings_layers(places));
  tar.add(std::string(top) + "settings/config.ini", settings_text(settings, "config.ini"), now);
  tar.add(std::string(top) + "settings/update.ini", settings_text(settings, "update.ini"), now);

  std::vector<candidate_t> files = files_of(places.layout.log_dir, "log/", archive);
  for (auto& c : files_of(places.layout.dump_dir, "Dump/", archive)) files.push_back(std::move(c));
  for (auto& c : files_of(places.service_log_dir, "service_log/", archive)) files.push_back(std::move(c));
  // The stable sort keeps folder order among equal modification times: log files before dumps,
  // dumps before service logs.
  std::stable_sort(files.begin(), files.end(), [](const candidate_t& a, const candidate_t& b) { return a.mtime > b.mtime; });

  std::string left_out;
  std::uint64_t taken = 0;
  std::string data;
  for (const candidate_t& c : files) {
    bool cut = false;
    // taken never exceeds total, since each file adds at most room bytes, so the subtraction
    // cannot wrap. A room of 0 means the budget is spent.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(limits.per_file, limits.total - taken));
    if (room == 0 || !tar_gz_writer_t::valid_name(c.archive_name)) {
      left_out += c.folder + c.name + (room == 0 ? " (over the size limit)\n" : " (name too long)\n");
      continue;
    }
    if (!read_tail(c, room, archive, data, cut)) {
      left_out += c.folder + c.name + " (not readable)\n";
      continue;
    }
    if (cut) left_out += c.folder + c.name + " (only its last " + std::to_string(room) + " bytes)\n";
    tar.add(c.archive_name, data, c.mtime);
    taken += data.size();
  }
  if (!left_out.empty()) tar.add(std::string(top) + "left_out.txt", left_out, now);
  // lstat does not follow a link, so a name replaced after the open is left alone.
  if (!tar.close()) {
    // Removed only while the name is still the file made above.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) {
      ::unlink(target.c_str());
    }
    return target + ": writing the archive failed";
  }
  return {};
}

}  // namespace morvel::status
