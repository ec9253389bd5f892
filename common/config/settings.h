// The client's settings, read in layers: the user's own file over the
// operator's over the defaults shipped with the programs. The settings that
// grant trust or choose the update channel come only from the operator's file
// and the shipped defaults, never from a file the user (or a page) can write.
//
// Reads are answered from memory, so a caller on the main loop never waits for
// the disk: a settings file that is a FIFO, a device or very slow holds up
// nobody but the background reader. Once the copy is older than max_age a
// read asks for a fresh one and answers from the current copy meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace morvel {

class settings_t {
 public:
  struct files_t {
    std::string user_ini;      // read over the others and written by write(); may be empty
    std::string operator_ini;  // may be empty
    std::string shipped_ini;
  };

  // Reads the files once now (start-up), then only in the background.
  explicit settings_t(files_t files, std::chrono::milliseconds max_age = std::chrono::seconds(1));
  ~settings_t();
  settings_t(const settings_t&) = delete;
  settings_t& operator=(const settings_t&) = delete;

  // Whether only the operator may set [section] key: [web] trusted_origins,
  // cors_origins, debug; [config] url, mode; [log] keep_days, max_size_mb,
  // max_dumps; every key of [update] (see setting_table.h).
  static bool operator_only(std::string_view section, std::string_view key);

  // The value the client uses, default def; never touches the disk.
  std::string value(const std::string& section, const std::string& key, const std::string& def) const;

  // Writes [section] key into the user's file (0600, its folder 0700) and
  // reads the files again before it returns. False for an operator's key,
  // without a user file, when the file would pass max_file_bytes, or when the
  // write fails.
  bool write(const std::string& section, const std::string& key, const std::string& value);

  // Reads every file again now, on the caller's thread.
  void reload();

  // Largest settings file read; a larger one counts as missing.
  static constexpr std::size_t max_file_bytes = 1 << 20;

 private:
  using texts_t = std::map<std::string, std::string>;  // file -> content (missing files absent)
  std::shared_ptr<const texts_t> load() const;
  void refresher();

  const files_t files_;
  const std::chrono::milliseconds max_age_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::shared_ptr<const texts_t> texts_;
  std::chrono::steady_clock::time_point loaded_at_;
  mutable bool refresh_wanted_ = false;
  bool stopping_ = false;
  std::mutex write_mutex_;   // one write at a time
  std::mutex reload_mutex_;  // one load at a time, stored in the order read
  std::thread thread_;
};

}  // namespace morvel
