/*
 * Brings the files named by an update manifest up to date and then restarts the client, or starts
 * the updater itself again in executor mode. get_file_list fetches the manifest (and, when keys
 * are configured, its detached signature), turns each /filelist/file entry into an update_file_t
 * and keeps those whose local file is missing or whose CRC-32 differs. download_files streams each
 * kept entry into its own macro folder below UpdateTemp/ and checks its sums. replace_files then
 * copies each verified copy into place, keeping a backup of a file in use and renaming the backups
 * back if any step fails. total_, current_ and skipped_ are shared by the three phases, so they
 * must run in that order; run and run_self do so, then clean up.
 */
#include "updater/auto_update.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <stdexcept>
#include <thread>

#include "common/config/leftover_backups.h"
#include "common/config/paths.h"
#include "common/http/fetch.h"
#include "common/sign/signature.h"
#include "common/sys/process.h"
#include "common/sys/text.h"
#include "updater/client_process.h"
#include "updater/file_ops.h"
#include "updater/file_sink.h"
#include "updater/machine_id.h"
#include "updater/manifest.h"
#include "updater/manifest_trust.h"
#include "updater/mirrors.h"
#include "updater/rollout.h"
#include "updater/signed_manifest.h"

namespace morvel {

namespace fs = std::filesystem;
using logger::level_t;

namespace {

// A manifest or signature larger than this is refused before it fills the
// memory; files go to disk and have no such bound.
constexpr std::size_t max_manifest_bytes = std::size_t{64} << 20;

// pugixml gives an empty string for an attribute the node lacks, so a missing attribute reads as
// "".
std::string attr(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Each macro's files have their own folder below UpdateTemp/, so
// %root%\lib\a.so and %system%\lib\a.so never share a copy.
constexpr const char* temp_macro_folders[] = {"root/", "system/", "program/"};

bool starts_with_nocase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Exactly n characters of 0-9 and a-f; upper case fails, which is why the manifest's sha256 is
// lowered before this check.
bool lower_hex(const std::string& s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Passes a download on and notes each arrival of data for the start bound.
class watched_sink_t : public http::download_sink_t {
 public:
  // size and restart go straight to the wrapped sink, so resuming sees the real copy; only write
  // is watched.
  watched_sink_t(http::download_sink_t& to, start_bound_t& bound) : to_(to), bound_(bound) {}
  std::uint64_t size() const override { return to_.size(); }
  std::string restart() override { return to_.restart(); }
  std::string write(const std::uint8_t* data, std::size_t size) override {
    // Noted before the write so the bound counts data as it arrives, even when the write then
    // fails.
    bound_.received(size);
    return to_.write(data, size);
  }

 private:
  http::download_sink_t& to_;
  start_bound_t& bound_;
};

// The copy still holds what the manifest names.
bool copy_matches(const update_file_t& file) {
  // The CRC-32 is always compared; the SHA-256 only when the manifest gave one, as unsigned
  // manifests may not.
  if (file_crc32(file.temp_path) != file.crc) return false;
  return file.sha256.empty() || sign::file_sha256_hex(file.temp_path) == file.sha256;
}

// path lies below folder (ending in '/'), by its text: names were already
// refused when they step out with "..".
bool below(const std::string& path, const std::string& folder) {
  // Normalising folds "a/./b" and "x/../y" first. The strict ">" keeps the folder itself out, and
  // because folder ends in '/', "/opt/inst2/a" is not below "/opt/inst/".
  const std::string normal = fs::path(path).lexically_normal().string();
  return normal.size() > folder.size() && normal.compare(0, folder.size(), folder) == 0;
}

// The program a process was started as, when its exe link is closed to us: a
// program with file capabilities (the installed client has cap_net_raw) is not
// dumpable, so processes without that capability, its own user's included,
// cannot read the link. Its command line stays readable; only an absolute
// program path counts.
std::string started_program(std::uint32_t pid) {
  // Only the first NUL-ended argument is read. A relative one such as "sleep" gives "", which the
  // caller treats as unknown.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return !first.empty() && first.front() == '/' ? first : std::string();
}

}  // namespace

bool process_runs_program(std::uint32_t pid, const std::string& path) {
  // pid 0 or an empty path never matches, so a missing pid can never be ended.
  if (pid == 0 || path.empty()) return false;
  std::string exe = read_exe_link("/proc/" + std::to_string(pid) + "/exe");
  // Falls back to the command line when the exe link cannot be read.
  if (exe.empty()) exe = started_program(pid);
  if (exe.empty()) return false;
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(path, ec);
  const fs::path have = fs::path(exe);
  // The running program is compared with the wanted path with its links resolved, and also with
  // that path plus backup_suffix. After a running file was replaced, its process reports the
  // backup's name (the tests' "update.~tmp").
  return have == want || have == fs::path(want.string() + backup_suffix);
}

std::uint32_t find_program_process(const std::string& path) {
  // Processes are first filtered by name, and only those are checked through /proc, so most
  // processes cost no reads. The first match is returned, and 0 when none.
  const std::string name = file_name_of(path);
  for (const auto& [pid, pname] : list_processes()) {
    if ((pname == name || pname == name + backup_suffix) && process_runs_program(pid, path)) return pid;
  }
  return 0;
}

auto_update_t::auto_update_t(logger::log_func_t log_func, std::set<std::string> names, environment_t env)
    : log_(std::move(log_func)), names_(std::move(names)), env_(std::move(env)) {
  // Each empty field gets its real default here, so later code never tests for a missing function
  // or value.
  if (env_.folder.empty()) env_.folder = module_dir();
  if (!env_.fetch) {
    env_.fetch = [](const std::vector<std::string>& urls, http::download_sink_t& sink, std::size_t* first,
                    const std::function<bool()>& give_up) {
      http::client_options_t options;
      options.share_connections = true;
      options.give_up = give_up;
      http::download_into(urls, sink, options, [] { return std::time(nullptr); }, http::download_timeout_ms, first);
    };
  }
  if (env_.machine_id.empty()) env_.machine_id = read_machine_id();
  purpose_ = env_.netbar ? purpose_netbar : purpose_client;
  if (!env_.sleep) env_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env_.macro_folder) {
    // Macro index 1 is the system folder and 2 the program files folder; 0 and any other index
    // resolve to the installation folder.
    env_.macro_folder = [folder = env_.folder](std::size_t index) -> std::string {
      if (index == 1) return system_folder;
      if (index == 2) return program_files_dir();
      return folder;
    };
  }
  if (env_.program_name.empty()) env_.program_name = file_name_of(executable_path());
  if (env_.own_pid == 0) env_.own_pid = static_cast<std::uint32_t>(::getpid());
  if (env_.state_path.empty()) env_.state_path = join_path(env_.folder, update_state_file);
  if (!env_.now) env_.now = [] { return std::time(nullptr); };
  log(level_t::info, "remove all tmp files...");
  // Runs at every start, so a backup kept by the last run (a replaced running program) goes at the
  // next start.
  remove_leftover_backups(env_.folder);
}

void auto_update_t::log(level_t level, const std::string& text) const {
  // A null log function makes logging a no-op.
  if (log_) log_(level, "[update] " + text);
}

void auto_update_t::report(update_stauts_t status, std::uint32_t current, std::uint32_t total) const {
  if (progress_) progress_(status, current, total);
}

// The trailing '/' lets temp_macro_folders be appended directly, giving
// "<folder>UpdateTemp/root/".
std::string auto_update_t::temp_root() const { return join_path(env_.folder, temp_folder_name) + "/"; }

// ---- listing ----

std::vector<std::string> auto_update_t::addresses(const std::string& url) const {
  // The same url on each configured server, for fetch to try in turn.
  return mirror_urls(url, env_.servers);
}

http::bytes_t auto_update_t::fetch_bytes(const std::string& url) {
  // The memory sink holds at most max_manifest_bytes.
  http::memory_sink_t sink(max_manifest_bytes);
  const auto urls = addresses(url);
  std::size_t first = 0;
  // With mirrors, the server that answered is kept in preferred_server_ and tried first by the
  // next fetch. With one address, a local index leaves preferred_server_ untouched.
  std::size_t* from = urls.size() > 1 ? &preferred_server_ : &first;
  const std::shared_ptr<start_bound_t> bound = env_.start_bound;
  if (!bound) {
    // Without a start bound, only the fetch's own time-outs apply.
    env_.fetch(urls, sink, from, {});
    return std::move(sink.body());
  }
  // Every manifest and signature of the start-up run shares one budget.
  const auto gave_up = [&] {
    bound->note_gave_up();
    gave_up_ = true;
    log(level_t::error, logger::format("checks gave up after %d s[%s]: starting the client as it is",
                                       static_cast<int>(bound->bound().count() / 1000), url));
  };
  // A budget already spent fails at once with a time-out and sends no request.
  if (bound->checks_over()) {
    gave_up();
    throw http::http_error_t(http::error_t::timeout);
  }
  // begin_checks and end_checks bracket the fetch on both paths, so only time spent fetching
  // counts against the budget.
  bound->begin_checks();
  try {
    env_.fetch(urls, sink, from, [&] { return bound->checks_over(); });
  } catch (...) {
    // Read before end_checks closes the span, so it tells whether this fetch ran out of the
    // budget; other errors are rethrown without the gave-up note.
    const bool over = bound->checks_over();
    bound->end_checks();
    if (over) gave_up();
    throw;
  }
  bound->end_checks();
  return std::move(sink.body());
}

manifest_claims_t auto_update_t::check_signature(const std::string& url, http::bytes_t& body) {
  const auto keys = sign::parse_public_keys(env_.public_keys);
  // A key text that does not parse refuses every manifest; there is no fallback to unsigned.
  if (!keys) throw manifest_refused_t("bad public_key in config/update.ini");
  // The highest version accepted for this url so far, read from the state file.
  const auto accepted = accepted_versions_t(env_.state_path).get(url);
  const auto signatures = [&] {
    try {
      return fetch_bytes(url + ".sig");
    } catch (const std::exception& e) {
      // Any fetch error of the .sig becomes a refusal, so it is logged as "manifest refused[no
      // signature[...]]".
      throw manifest_refused_t(std::string("no signature[") + e.what() + "]");
    }
  };
  const auto as_text = [](const http::bytes_t& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  http::bytes_t sig = signatures();
  if (!sign::verify(*keys, as_text(body), as_text(sig))) {
    // A publication replacing the pair between our two reads leaves one old
    // and one new: read both once more before calling it bad.
    body = fetch_bytes(url);
    sig = signatures();
  }
  // Checks the signature, purpose, expiry against env_.now() and that the version is not older
  // than the accepted one, raising manifest_refused_t otherwise.
  return check_signed_manifest(as_text(body), as_text(sig), *keys, purpose_, env_.now(), accepted);
}

std::vector<update_file_t> auto_update_t::get_file_list(const std::string& base, const std::string& url) {
  try {
    // Whether the manifest is signed depends only on keys being configured, never on the manifest
    // itself.
    const bool is_signed = !env_.public_keys.empty();
    http::bytes_t body = fetch_bytes(base + url);
    // An empty body is an empty list with no error line; run then logs "no need update files".
    if (body.empty()) return {};
    // Nothing of a signed manifest is read before its signature holds.
    const manifest_claims_t claims =
        is_signed ? check_signature(base + url, body)
                  : read_claims(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!is_valid_utf8(text)) return {};
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) return {};
    // A manifest without a version counts as version 0.
    const std::uint64_t version = claims.version.value_or(0);
    // A seat outside the roll-out sets nothing_to_do_, so finish_run reports finished and not
    // failed.
    if (!in_rollout(env_.machine_id, version, claims.rollout)) {
      // Not this seat's yet: nothing to do, and no failure to show.
      log(level_t::info, "release[" + std::to_string(version) + "] is for " + std::to_string(claims.rollout) +
                             "% of the seats, not this one yet");
      report(update_stauts_t::checking, 0, 0);
      nothing_to_do_ = true;
      return {};
    }
    // Decided from the scheme of the manifest's own address, in any case.
    const bool secure = starts_with_nocase(base + url, "https://");
    const pugi::xpath_node_set nodes = doc.select_nodes("/filelist/file");
    const auto count = static_cast<std::uint32_t>(nodes.size());
    // Three steps per listed entry (check, download, replace): 3 entries give a total of 9.
    total_ = 3 * count;
    report(update_stauts_t::checking, 0, total_);

    const std::string temp = temp_root();
    std::vector<update_file_t> selected;
    std::set<std::string> seen;
    for (const pugi::xpath_node& xn : nodes) {
      const pugi::xml_node node = xn.node();
      update_file_t entry;
      entry.name = attr(node, "name");
      // resolve_name raises bad_name_error_t for names it refuses, for example ones stepping out
      // with "..".
      entry.local_path = resolve_name(entry.name, env_.macro_folder);
      // The macro's index picks the temp subfolder: "%root%\html\a.html" goes to
      // "<folder>UpdateTemp/root/html/a.html".
      entry.temp_path = resolve_name(entry.name, [&](std::size_t i) { return temp + temp_macro_folders[i]; });
      entry.url = base + attr(node, "url");
      entry.ver = attr(node, "ver");
      // A value that does not parse or fit raises a standard exception, which is caught and logged
      // below as "win http error".
      entry.crc = parse_hex32(attr(node, "crc"));
      entry.time = parse_hex32(attr(node, "time"));
      entry.del = parse_hex32(attr(node, "del")) != 0;
      entry.sha256 = attr(node, "sha256");
      // Lowered so manifests with upper-case digests pass lower_hex and compare equal to the
      // computed digest.
      for (char& c : entry.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (env_.confined && !below(entry.local_path, env_.folder)) {
        throw manifest_refused_t("outside the installation[" + entry.name + "]");
      }
      // Two entries for one file would race for it; a folder is never replaced by a file.
      if (!seen.insert(entry.local_path).second) throw manifest_refused_t("duplicate file[" + entry.name + "]");
      std::error_code ec;
      if (fs::is_directory(entry.local_path, ec)) throw manifest_refused_t("file names a folder[" + entry.name + "]");
      // What came over a verified connection is fetched over one too.
      if (secure && starts_with_nocase(entry.url, "http://")) {
        throw manifest_refused_t("insecure file address[" + entry.url + "]");
      }
      if (is_signed && !lower_hex(entry.sha256, 64)) throw manifest_refused_t("no sha256[" + entry.name + "]");
      // Only files that are missing or differ by CRC-32 are kept; a file with a matching CRC is
      // skipped even when a sha256 is given.
      if (!fs::exists(entry.local_path, ec) || file_crc32(entry.local_path) != entry.crc) {
        selected.push_back(std::move(entry));
      }
      // Each entry advances the count, kept or not, so the checking phase ends at current_ ==
      // count.
      ++current_;
      report(update_stauts_t::checking, current_, total_);
    }
    // The accepted version is raised only after every entry passed, so a refused manifest never
    // raises it; a state file that cannot be written refuses the manifest.
    if (is_signed && !accepted_versions_t(env_.state_path).raise(base + url, version)) {
      throw manifest_refused_t("cannot write " + env_.state_path);
    }
    skipped_ = count - static_cast<std::uint32_t>(selected.size());
    if (selected.empty()) nothing_to_do_ = true;
    return selected;
  } catch (const manifest_refused_t& e) {
    log(level_t::error, logger::format("manifest refused[%s]", e.what()));
  } catch (const bad_name_error_t& e) {
    log(level_t::error, logger::format("invalid file name[%s]", e.what()));
  } catch (const pugi::xpath_exception& e) {
    log(level_t::error, logger::format("parse xml error[%s]", e.what()));
  } catch (const std::exception& e) {
    log(level_t::error, logger::format("win http error[%s]", e.what()));
  } catch (...) {
    log(level_t::error, "unknown error...");
  }
  return {};
}

// ---- downloading ----

bool auto_update_t::download_files(const std::vector<update_file_t>& files) {
  // The temp folder is claimed only when something will be downloaded.
  if (!files.empty()) {
    // The copies' folder is ours alone, whatever stood at its name before.
    if (const int err = claim_private_folder(join_path(env_.folder, temp_folder_name)); err != 0) {
      throw fs::filesystem_error("cannot make " + std::string(temp_folder_name), std::error_code(err, std::generic_category()));
    }
  }
  // Skipped entries count as done in this phase: with 4 entries and 1 skipped, current_ goes from
  // 4 to 5 before the first download.
  current_ += skipped_;
  std::size_t done = 0;
  for (const auto& file : files) {
    report(update_stauts_t::downloading, current_, total_);
    ++current_;
    log(level_t::info, logger::format("download file[%s]", file.name));
    // The first failed download stops the phase; download_file has already removed its own copy.
    if (!download_file(file)) break;
    ++done;
  }
  if (done == files.size()) return true;
  log(level_t::error, "download file error, cleanup");
  // Only the completed copies are left to remove; no installed file was touched yet.
  for (std::size_t i = 0; i < done; ++i) {
    std::error_code ec;
    fs::remove(files[i].temp_path, ec);
  }
  return false;
}

bool auto_update_t::download_file(const update_file_t& file) {
  try {
    const fs::path temp(file.temp_path);
    // Creates the copy's subfolder, such as UpdateTemp/root/html/.
    fs::create_directories(temp.parent_path());
    std::error_code ec;
    // The name itself goes (a link too, never its target).
    if (!fs::remove(temp, ec) && ec) fs::rename(temp, file.temp_path + ".tmp", ec);
    // Streamed to disk and summed on the way; a cut resumes from what the
    // copy holds. The sums cover the whole copy, resumed parts included.
    file_sink_t sink(file.temp_path);
    const auto urls = addresses(file.url);
    std::size_t first = 0;
    // The same preferred-server rule as fetch_bytes, shared across manifest and file fetches.
    std::size_t* from = urls.size() > 1 ? &preferred_server_ : &first;
    if (const std::shared_ptr<start_bound_t> bound = env_.start_bound) {
      // A start-up run's download goes on while data comes at a usable
      // rate; a span of the bound without it ends the download.
      watched_sink_t watched(sink, *bound);
      bound->begin_download();
      try {
        // The give-up predicate ends the fetch as a time-out once the bound finds the download
        // stalled.
        env_.fetch(urls, watched, from, [&] { return bound->download_stalled(); });
      } catch (...) {
        // Only a stall is logged as giving up; any other failure is rethrown as it is.
        if (bound->download_stalled()) {
          bound->note_gave_up();
          gave_up_ = true;
          log(level_t::error, logger::format("download gave up after %d s below %d bytes/s[%s]: starting the client as it is",
                                             static_cast<int>(bound->bound().count() / 1000),
                                             static_cast<int>(min_download_rate), file.url));
        }
        throw;
      }
    } else {
      env_.fetch(urls, sink, from, {});
    }
    // Close errors, such as a failed write, fail the download before the sums are compared.
    if (std::string err = sink.close(); !err.empty()) throw std::runtime_error(err);
    if (sink.crc32() != file.crc) throw std::runtime_error("crc not equal");
    if (!file.sha256.empty() && sink.sha256_hex() != file.sha256) throw std::runtime_error("sha256 not equal");
    return true;
  } catch (const std::exception& e) {
    log(level_t::error, logger::format("download file[%s] error[%s]", file.url, e.what()));
    std::error_code ec;
    fs::remove(file.temp_path, ec);
    return false;
  }
}

// ---- replacing ----

bool auto_update_t::replace_files(const std::vector<update_file_t>& files) {
  // Skipped entries count as done in this phase as well, so it ends at current_ == total_.
  current_ += skipped_;
  std::vector<std::string> backups;
  // Points at the entry being handled, for the error line only.
  const update_file_t* at = nullptr;
  try {
    for (const auto& file : files) {
      at = &file;
      report(update_stauts_t::replacing, current_, total_);
      ++current_;
      std::error_code ec;
      // An entry without a copy is passed over and not treated as an error.
      if (!fs::exists(file.temp_path, ec)) continue;
      log(level_t::info, logger::format("replace file[%s]", file.local_path));
      // Checked again at the last moment: only a whole, verified copy goes in.
      if (!copy_matches(file)) throw std::runtime_error("copy changed since its download");
      fs::create_directories(fs::path(file.local_path).parent_path());
      // A copy_over that returns 0 has replaced the file, so no backup is needed.
      if (copy_over(file.temp_path, file.local_path) == 0) continue;
      // In use (a running program): keep the old file as the backup, then copy.
      const std::string backup = file.local_path + backup_suffix;
      // A stale backup from an earlier attempt is removed first, so make_backup starts from a free
      // name.
      fs::remove(backup, ec);
      if (const int err = make_backup(file.local_path, backup); err != 0) throw std::runtime_error(error_text(err));
      // Recorded only once it exists, so the rollback renames only real backups.
      backups.push_back(backup);
      if (const int err = copy_over(file.temp_path, file.local_path, false); err != 0) {
        throw std::runtime_error(error_text(err));
      }
    }
    return true;
  } catch (const std::exception& e) {
    log(level_t::error, logger::format("replace file[%s] error[%s]", at ? at->name : std::string(), e.what()));
    for (const auto& backup : backups) {
      // Raises on failure; the run's handler reports it.
      fs::rename(backup, backup.substr(0, backup.size() - std::string(backup_suffix).size()));
    }
    return false;
  }
}

// ---- clean-up ----

void auto_update_t::delete_temp_copies(const std::vector<update_file_t>& files) const {
  for (const auto& f : files) {
    std::error_code ec;
    // Errors are ignored: a copy may already be gone.
    fs::remove(f.temp_path, ec);
  }
}

void auto_update_t::remove_temp_files(const std::vector<update_file_t>& files) {
  delete_temp_copies(files);
  std::error_code ec;
  // Removes the whole temp folder with whatever it still holds.
  fs::remove_all(join_path(env_.folder, temp_folder_name), ec);
}

// ---- processes ----

bool auto_update_t::start_with_retries(const std::string& exe, const std::string& args) const {
  // Starts the program once through start_client and returns its result.
  return start_client(exe, args);
}

void auto_update_t::restart_client(std::uint32_t client_pid, const std::string& client_path) {
  // An engine with restart_client off (the root service's) neither ends nor starts the client.
  if (!env_.restart_client) return;
  // Only the client that was found running, if it still is that client.
  if (client_pid != 0 && process_runs_program(client_pid, client_path)) {
    kill_process_by_id(client_pid);
    // Two more fixed pauses: the ended client's web processes and its single-instance
    // lock go after it, and the new client must find them gone.
    env_.sleep(std::chrono::seconds(2));
    env_.sleep(std::chrono::seconds(1));
  }
  // The client is started even when none was running, and is told the updater's pid.
  start_with_retries(client_path, "--update " + std::to_string(env_.own_pid));
}

// ---- runs ----

bool auto_update_t::run(const std::string& base, const std::string& url, std::uint32_t client_pid,
                        const std::string& client_path) {
  log(level_t::info, logger::format("start auto update...[url=%s]", url));
  // Reset on every run, because run_self leaves purpose_self behind.
  purpose_ = env_.netbar ? purpose_netbar : purpose_client;
  // Counters start at zero on every run, so an engine can be run again.
  total_ = current_ = skipped_ = 0;
  nothing_to_do_ = false;
  gave_up_ = false;
  if (client_path.empty()) {
    // A run without a client path fails before any network access.
    log(level_t::error, "moudle name is err");
    return false;
  }
  std::vector<update_file_t> files;
  bool result = false;
  std::string error;
  try {
    if (!url.empty()) {
      log(level_t::info, "get file list...");
      files = get_file_list(base, url);
    }
    if (url.empty()) {
      // No update server: nothing to update, and no failure to show.
      log(level_t::info, "no update server configured, nothing to update");
      nothing_to_do_ = true;
    } else if (files.empty()) {
      log(level_t::info, "no need update files");
    } else {
      for (const auto& f : files) log(level_t::info, logger::format("need update file[%s]", f.name));
      log(level_t::info, "download files...");
      if (download_files(files)) {
        log(level_t::info, "replace files...");
        if (replace_files(files)) {
          log(level_t::info, "start auto update params...");
          result = true;
        }
      }
    }
  } catch (const std::exception& e) {
    // Errors thrown outside the phases' own handlers end up here, such as a temp folder that
    // cannot be claimed or a failed rollback rename. An empty message is replaced, because an
    // empty error means success below.
    error = e.what();
    if (error.empty()) error = "unknown";
  }
  // Runs whatever the outcome, and after replacing, so the client starts on the new files, or on
  // the old ones after a failure.
  restart_client(client_pid, client_path);
  log(level_t::info, "delete tmp files...");
  remove_temp_files(files);
  // Also removes the backup of a client that was just ended and restarted.
  remove_leftover_backups(env_.folder);
  log(level_t::info, "over");
  if (!error.empty()) {
    log(level_t::error, logger::format("auto update error[%s]", error));
    delete_temp_copies(files);
    return false;
  }
  return result;
}

bool auto_update_t::finish_run(const std::string& base, const std::string& url, std::uint32_t client_pid,
                               const std::string& client_path) {
  const bool ok = run(base, url, client_pid, client_path);
  // Nothing to do is reported as finished with current equal to total, even though run returned
  // false. An empty manifest, for example, returns false yet reports finished.
  if (ok || nothing_to_do_) {
    report(update_stauts_t::finished, total_, total_);
  } else {
    report(update_stauts_t::failed, current_, total_);
  }
  return ok;
}

bool auto_update_t::run_self(const std::string& base, const std::string& url) {
  log(level_t::info, "start auto update...");
  // Manifests read by this run are checked for the updater's own purpose.
  purpose_ = purpose_self;
  if (url.empty()) {
    log(level_t::info, "no update server configured, nothing to update");
    // Returns without any clean-up, as nothing was made yet.
    return false;
  }
  // Noted before the program file may be replaced.
  const std::string self_path = join_path(env_.folder, env_.program_name);
  const std::string self_pid = std::to_string(env_.own_pid);
  std::vector<update_file_t> files;
  // Removes the temp folder, then every entry named UpdateTemp anywhere below the folder. The
  // entries are collected before removal so the iterator never walks over removed entries.
  const auto clean_up = [&] {
    log(level_t::info, "delete tmp files...");
    remove_temp_files(files);
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::recursive_directory_iterator it(env_.folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == temp_folder_name) doomed.push_back(it->path());
    }
    for (const auto& p : doomed) fs::remove(p, ec);  // a file or an empty folder
    log(level_t::info, "over");
  };
  try {
    log(level_t::info, "get file list...");
    files = get_file_list(base, url);
    if (files.empty()) {
      clean_up();
      return false;
    }
    for (const auto& f : files) log(level_t::info, logger::format("need update file[%s]", f.name));
    log(level_t::info, "download files...");
    if (!download_files(files)) {
      clean_up();
      return false;
    }
    log(level_t::info, "replace files...");
    if (!replace_files(files)) {
      clean_up();
      return false;
    }
    bool ours = false;
    // True when any replaced file's name is one of names_.
    for (const auto& f : files) ours = ours || names_.count(file_name_of(f.local_path)) > 0;
    // Other files were still replaced; only the restart is left out, and the result is false.
    if (!ours) {
      clean_up();
      return false;
    }
    log(level_t::info, "start auto update params...");
    // The new updater gets "auto_update <pid>", the form run_executor accepts.
    start_with_retries(self_path, "auto_update " + self_pid);
    clean_up();
    return true;
  } catch (const std::exception& e) {
    log(level_t::error, logger::format("auto update error[%s]", e.what()));
    delete_temp_copies(files);
    return false;
  }
}

bool auto_update_t::run_executor(int argc, const char* const* argv) {
  // Exactly "<program> auto_update <pid>"; any other command line does nothing.
  if (argc != 3 || std::string(argv[1]) != "auto_update") {
    log(level_t::info, "no auto update");
    return false;
  }
  log(level_t::info, logger::format("run auto update executor[%s]", argv[1]));
  const std::string pid_text = argv[2];
  const auto parsed = parse_process_id(pid_text);
  if (!parsed) {
    log(level_t::error, logger::format("bad process id[%s]", pid_text));
    // True all the same: the command line was an executor one, and it was handled by doing
    // nothing.
    return true;
  }
  const std::uint32_t pid = *parsed;
  // argv[0] is used only when it holds a path with '/'; a bare name falls back to the running
  // executable.
  const std::string self = std::string(argv[0]).find('/') != std::string::npos ? argv[0] : executable_path();
  // pid 0 means nothing to end, so the updater is started at once.
  bool ended = pid == 0;
  if (pid != 0) {
    // Only an updater of this installation is ended, never another program.
    if (process_runs_program(pid, join_path(env_.folder, file_name_of(self)))) {
      ended = kill_process_by_id(pid);
    } else {
      log(level_t::warning, logger::format("process[%s] is not an updater of this folder", pid_text));
    }
  }
  // No arguments, so the started updater does not enter executor mode again. When the old one was
  // not ended, nothing is started.
  if (ended) start_with_retries(self, "");
  return true;
}

}  // namespace morvel
