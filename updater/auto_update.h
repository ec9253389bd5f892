// The update engine: lists what a manifest wants changed, downloads it into
// UpdateTemp/, verifies it and puts it in place with backups and rollback,
// then restarts the client (or, for the updater's own files, itself).
#pragma once

#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/http/client.h"
#include "common/http/fetch.h"
#include "common/log/logger.h"
#include "updater/signed_manifest.h"
#include "updater/start_bound.h"
#include "updater/update_types.h"

namespace morvel {

// What an update engine works on and with; the defaults are the real ones.
struct update_environment_t {
  std::string folder;          // the updater's folder, ending in '/'; default module_dir()
  // Fetches one content from any of urls (its address on each server) into
  // sink, resuming after a cut; *first is the address to try first and is
  // set to the one that answered; give_up (when set) ends it as a time-out.
  // Default: http::download_into.
  std::function<void(const std::vector<std::string>& urls, http::download_sink_t& sink, std::size_t* first,
                     const std::function<bool()>& give_up)>
      fetch;
  // A start-up run with a whole client: the network holds it no longer than
  // this (see start_bound_t); null: the fetches' own limits only.
  std::shared_ptr<start_bound_t> start_bound;
  // [update] server: servers holding the same publication, first preferred.
  std::vector<std::string> servers;
  std::string machine_id;      // decides staged roll-outs; default read_machine_id()
  bool netbar = false;         // the client's manifest is the netbar one
  std::function<void(std::chrono::milliseconds)> sleep;          // default: the thread sleeps
  std::function<std::string(std::size_t)> macro_folder;  // default: folder, system, program files
  std::uint32_t own_pid = 0;       // default: getpid()
  std::string program_name;        // the updater's file name; default: the running executable's
  // [update] public_key as configured; empty: updates are unsigned (CRC-32 only).
  std::string public_keys;
  std::string state_path;          // accepted versions; default folder + update_state_file
  std::function<std::time_t()> now;  // default: the system clock
  // Every file must lie below folder: an entry whose macro points elsewhere
  // makes the manifest invalid (the root service's rule).
  bool confined = false;
  // The run ends and restarts the client; the root service leaves that to
  // the session's own updater, which starts the client as the session user.
  bool restart_client = true;
};

class auto_update_t {
 public:
  using download_func_t = std::function<http::bytes_t(const std::string& url)>;
  using sleep_func_t = std::function<void(std::chrono::milliseconds)>;

  using environment_t = update_environment_t;

  // Logs through log with the "[update] " prefix; removes old backups below
  // the folder.
  auto_update_t(logger::log_func_t log, std::set<std::string> names, environment_t env = {});

  void set_progress(progress_func_t progress) { progress_ = std::move(progress); }
  // Replaces the log function (an engine built quietly, then given the program's log).
  void set_log(logger::log_func_t log) { log_ = std::move(log); }

  // The client update, then the client's restart and the clean-up. An empty
  // url (no update server configured) is nothing to do.
  bool run(const std::string& base, const std::string& url, std::uint32_t client_pid, const std::string& client_path);
  // run, then finished or failed is reported once.
  bool finish_run(const std::string& base, const std::string& url, std::uint32_t client_pid,
                  const std::string& client_path);
  // The updater's own files; starts the new updater in executor mode when one of
  // the names was replaced.
  bool run_self(const std::string& base, const std::string& url);

  std::vector<update_file_t> get_file_list(const std::string& base, const std::string& url);
  bool download_files(const std::vector<update_file_t>& files);
  bool download_file(const update_file_t& file);
  bool replace_files(const std::vector<update_file_t>& files);
  void remove_temp_files(const std::vector<update_file_t>& files);

  // "auto_update <pid>": ends that updater, starts the updater again. False
  // (nothing done) for any other command line.
  bool run_executor(int argc, const char* const* argv);

  std::uint32_t total() const { return total_; }
  std::uint32_t current() const { return current_; }
  std::uint32_t skipped() const { return skipped_; }
  bool nothing_to_do() const { return nothing_to_do_; }
  // The start bound ended a check or a download of this engine's runs.
  bool gave_up() const { return gave_up_; }
  const std::string& folder() const { return env_.folder; }

 private:
  void log(logger::level_t level, const std::string& text) const;
  void report(update_stauts_t status, std::uint32_t current, std::uint32_t total) const;
  bool start_with_retries(const std::string& exe, const std::string& args) const;
  void restart_client(std::uint32_t client_pid, const std::string& client_path);
  void delete_temp_copies(const std::vector<update_file_t>& files) const;
  std::string temp_root() const;
  // With keys configured: the manifest's detached signature and claims
  // (raises manifest_refused_t). body may be read again (see there).
  manifest_claims_t check_signature(const std::string& url, http::bytes_t& body);
  // A whole small content (a manifest, a signature), from any server.
  http::bytes_t fetch_bytes(const std::string& url);
  std::vector<std::string> addresses(const std::string& url) const;

  logger::log_func_t log_;
  std::set<std::string> names_;
  environment_t env_;
  progress_func_t progress_;
  std::string purpose_;               // of the manifest being read
  std::size_t preferred_server_ = 0;  // the server that answered last
  std::uint32_t total_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t skipped_ = 0;
  bool nothing_to_do_ = false;
  bool gave_up_ = false;
};

// Whether pid runs the program at path (or its backup, after the file was
// replaced while it ran).
bool process_runs_program(std::uint32_t pid, const std::string& path);

// The first running process of the program at path; 0 when none.
std::uint32_t find_program_process(const std::string& path);

}  // namespace morvel
