// The engine against a real HTTPS server on loopback, real files and real
// processes, in a folder of its own.
#include "updater/auto_update.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/http/fetch.h"
#include "common/http/testing/test_ca.h"
#include "common/http/testing/test_server.h"
#include "common/sign/signature.h"
#include "common/sys/process.h"
#include "common/testing/files.h"
#include "updater/file_ops.h"
#include "updater/manifest.h"
#include "updater/manifest_trust.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using http::testing::request_t;
using http::testing::response_t;
using http::testing::test_server_t;
using namespace std::chrono_literals;

using testing::read_file;
using testing::write_file;

// Eight lower-case hex digits with zeros in front: 0x1a gives "0000001a". publish adds the "0x".
std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// CRC-32 of the text from a start value of 0, to compare with the engine's crc fields.
std::uint32_t crc(const std::string& s) { return libdeflate_crc32(0, s.data(), s.size()); }

// Polls every 20 ms, then tries once more at the deadline so a late success still counts.
bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// One progress call as received.
struct report_t {
  update_stauts_t status;
  std::uint32_t current, total;
};

// Members build in declaration order: the folders, CA and maps exist before server_, the last
// member, can call answer.
class AutoUpdateTest : public ::testing::Test {
 protected:
  http::testing::temp_dir_t dir_;
  fs::path inst_ = dir_.path() / "inst";
  http::testing::test_ca_t ca_{dir_.path()};
  http::testing::tls_files_t tls_ = ca_.issue("server", {"127.0.0.1"});

  std::mutex mutex_;
  std::map<std::string, std::string> files_;               // path -> body
  std::map<std::string, response_t> faults_;              // path -> answer instead
  std::vector<std::string> log_;
  std::vector<report_t> reports_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::string keys_;  // [update] public_key of the engines made
  std::function<std::string(std::size_t)> macro_folder_;  // default: the installation for every macro
  bool confined_ = false;      // the root service's engines
  bool restart_client_ = true;
  std::shared_ptr<start_bound_t> start_bound_;  // the engines' start bound, if any
  // Served over TLS with a certificate of the test CA for 127.0.0.1.
  test_server_t server_{[this](const request_t& r) { return answer(r); }, tls_};

  void SetUp() override { fs::create_directories(inst_); }
  void TearDown() override {
    // The engine's log is printed only when the test failed.
    if (HasFailure()) {
      for (const auto& l : log_) std::fprintf(stderr, "log: %s\n", l.c_str());
    }
  }

  response_t answer(const request_t& r) {
    // Query strings are dropped, so ranged or repeated requests find the same entry.
    const std::string path = r.target.substr(0, r.target.find('?'));
    std::lock_guard lock(mutex_);
    // A fault set for a path wins over its file; an unknown path is a 404.
    if (auto f = faults_.find(path); f != faults_.end()) return f->second;
    if (auto f = files_.find(path); f != files_.end()) return response_t::ok(f->second);
    return response_t::make(404, "Not Found");
  }

  struct entry_t {
    std::string name;  // manifest name
    std::string body;  // served content
    std::string crc_text = "";  // overrides the computed crc
    std::string sha256 = "";    // the sha256 attribute, if any
  };

  // Serves the bodies and a manifest listing them; returns the manifest URL.
  std::string publish(const std::vector<entry_t>& entries, const std::string& manifest = "/m.xml") {
    // Bodies are served as /f0, /f1 and so on in entry order; tests rely on /f1 being the second
    // entry.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<filelist>\n";
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : entries) {
      const std::string path = "/f" + std::to_string(n++);
      files_[path] = e.body;
      // Every entry gets time="5f00" and ver="1", which the listing test reads back.
      xml += "  <file name=\"" + e.name + "\" url=\"" + server_.url(path) + "\" crc=\"" +
             (e.crc_text.empty() ? "0x" + hex(crc(e.body)) : e.crc_text) + "\" time=\"5f00\" ver=\"1\"" +
             (e.sha256.empty() ? "" : " sha256=\"" + e.sha256 + "\"") + "/>\n";
    }
    xml += "</filelist>\n";
    files_[manifest] = xml;
    return server_.url(manifest);
  }

  // The same, signed: root attributes version and expires, a sha256 per file
  // (of the body unless given) and <manifest>.sig by the private key.
  std::string publish_signed(std::vector<entry_t> entries, const std::string& private_pem, std::uint64_t version,
                             std::time_t expires, const std::string& manifest = "/s.xml") {
    for (auto& e : entries) {
      // A sha256 given by the case is kept, so a test can publish a wrong one on purpose.
      if (e.sha256.empty()) e.sha256 = sign::sha256_hex(e.body);
    }
    const std::string url = publish(entries, manifest);
    std::lock_guard lock(mutex_);
    std::string& xml = files_[manifest];
    // 10 is the length of "<filelist>". The signature below covers the final text, so any later
    // edit breaks it.
    xml.replace(xml.find("<filelist>"), 10,
                "<filelist purpose=\"client\" version=\"" + std::to_string(version) + "\" expires=\"" +
                    format_utc(expires) + "\">");
    files_[manifest + ".sig"] = sign::sign_base64(private_pem, xml) + "\n";
    return url;
  }

  // Reads the fixture's settings when called, so a test sets keys_, macro_folder_ and the like
  // before making its engine.
  std::unique_ptr<auto_update_t> engine(std::set<std::string> names = {}, int timeout_ms = 20'000) {
    auto_update_t::environment_t env;
    env.program_name = "update";
    env.folder = inst_.string() + "/";
    env.public_keys = keys_;
    if (macro_folder_) env.macro_folder = macro_folder_;
    env.confined = confined_;
    env.restart_client = restart_client_;
    env.start_bound = start_bound_;
    const std::string ca = ca_.ca_file();
    // Trusts only the test CA, with timeout_ms as each fetch's limit.
    env.fetch = [ca, timeout_ms](const std::vector<std::string>& urls, http::download_sink_t& sink, std::size_t* first,
                                 const std::function<bool()>& give_up) {
      http::client_options_t options;
      options.ca_file = ca;
      options.give_up = give_up;
      http::download_into(urls, sink, options, [] { return std::time(nullptr); }, timeout_ms, first);
    };
    // Records each pause instead of sleeping.
    env.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    };
    auto e = std::make_unique<auto_update_t>(
        [this](logger::level_t, const std::string& text) {
          std::lock_guard lock(mutex_);
          log_.push_back(text);
        },
        std::move(names), env);
    e->set_progress([this](update_stauts_t s, std::uint32_t c, std::uint32_t t) {
      std::lock_guard lock(mutex_);
      reports_.push_back({s, c, t});
    });
    return e;
  }

  // A substring match on any logged line, prefix included.
  bool logged(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& l : log_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // A client stand-in: a script that notes its arguments and ends.
  std::string make_client() {
    // Appends the arguments it was started with to client_started next to it.
    const fs::path p = inst_ / "orbin_cli";
    write_file(p, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/client_started\"\n");
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return p.string();
  }
  std::string client_started() { return read_file(inst_ / "client_started"); }

  // Every file below the installation folder that an update leaves behind.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(inst_)) {
      const std::string n = e.path().filename().string();
      // Backups (names containing ".~") and the temp folder are what an update may leave behind.
      if (n.find(".~") != std::string::npos || n == "UpdateTemp") out.push_back(n);
    }
    return out;
  }
};

TEST_F(AutoUpdateTest, ListingSelectsMissingAndChangedFilesAndCounts) {
  // same.txt matches its entry and is skipped; the other two are kept in manifest order.
  write_file(inst_ / "same.txt", "same");
  write_file(inst_ / "html/changed.html", "old");
  const std::string url = publish({{"%root%\\same.txt", "same"},
                                   {"%root%\\html\\changed.html", "new"},
                                   {"%root%\\html\\added.js", "added"}});
  auto e = engine();
  const auto list = e->get_file_list("", url);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "%root%\\html\\changed.html");
  EXPECT_EQ(list[0].local_path, (inst_ / "html/changed.html").string());
  EXPECT_EQ(list[0].temp_path, (inst_ / "UpdateTemp/root/html/changed.html").string());
  EXPECT_EQ(list[0].crc, crc("new"));
  EXPECT_EQ(list[0].time, 0x5f00u);
  EXPECT_EQ(list[0].ver, "1");
  // Three entries give 9 steps; the check alone reaches 3, and one was skipped.
  EXPECT_EQ(e->total(), 9u);
  EXPECT_EQ(e->current(), 3u);
  EXPECT_EQ(e->skipped(), 1u);
  EXPECT_FALSE(e->nothing_to_do());
  // One report before the loop (0) and one per entry (1, 2, 3).
  ASSERT_EQ(reports_.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports_[i].status, update_stauts_t::checking);
    EXPECT_EQ(reports_[i].current, i);
    EXPECT_EQ(reports_[i].total, 9u);
  }
}

TEST_F(AutoUpdateTest, EmptyManifestIsNothingToDoAndFinishes) {
  {
    std::lock_guard lock(mutex_);
    // A filelist without file elements gives an empty selection, which counts as nothing to do.
    files_["/empty.xml"] = "<filelist><other/></filelist>";
  }
  const std::string client = make_client();
  auto e = engine();
  // run returns false with nothing to do, yet finish_run reports finished.
  EXPECT_FALSE(e->finish_run("", server_.url("/empty.xml"), 0, client));
  EXPECT_TRUE(e->nothing_to_do());
  EXPECT_EQ(e->total(), 0u);
  EXPECT_TRUE(logged("[update] no need update files"));
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().status, update_stauts_t::finished);
  EXPECT_TRUE(wait_until([&] { return !client_started().empty(); }));
  // The client is told the engine's pid, here the test process's own.
  EXPECT_EQ(client_started(), "--update " + std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(sleeps_.empty());  // no client was running
}

TEST_F(AutoUpdateTest, RunReplacesFilesRestartsTheClientAndCleansUp) {
  write_file(inst_ / "html/index.html", "old page");
  write_file(inst_ / "keep.txt", "keep");
  const std::string client = make_client();
  // keep.txt matches, so 3 of the 4 entries are fetched, and the counters end at 12.
  const std::string url = publish({{"%root%\\keep.txt", "keep"},
                                   {"%root%\\html\\index.html", "new page"},
                                   {"%root%\\html\\js\\added.js", "added"},
                                   {"%root%\\tools\\helper", "#!/bin/sh\nexit 0\n"}});
  auto e = engine();
  EXPECT_TRUE(e->finish_run("", url, 0, client));
  // A new program file can be run.
  EXPECT_EQ(fs::status(inst_ / "tools/helper").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_EQ(read_file(inst_ / "html/index.html"), "new page");
  EXPECT_EQ(read_file(inst_ / "html/js/added.js"), "added");
  EXPECT_EQ((fs::status(inst_ / "html/js/added.js").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(leftovers().empty());
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().status, update_stauts_t::finished);
  EXPECT_EQ(reports_.back().current, 12u);
  // Counters: checking 0..4, downloading at 5..7, replacing at 9..11.
  std::vector<std::uint32_t> downloading, replacing;
  for (const auto& r : reports_) {
    if (r.status == update_stauts_t::downloading) downloading.push_back(r.current);
    if (r.status == update_stauts_t::replacing) replacing.push_back(r.current);
  }
  // Download reports come before each increment: 4 checked plus 1 skipped gives 5, 6, 7; replacing
  // starts at 8 + 1.
  EXPECT_EQ(downloading, (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_EQ(replacing, (std::vector<std::uint32_t>{9, 10, 11}));
  EXPECT_TRUE(wait_until([&] { return !client_started().empty(); }));
  for (const char* line : {"[update] start auto update...[url=", "[update] get file list...",
                           "[update] need update file[%root%\\html\\index.html]", "[update] download files...",
                           "[update] replace files...", "[update] start auto update params...",
                           "[update] delete tmp files...", "[update] over"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
}

TEST_F(AutoUpdateTest, RunningProgramsAreReplacedAndTheRunningClientRestarted) {
  // The client is a running program: its file refuses writing.
  const fs::path cli = inst_ / "orbin_cli";
  // A copy of /bin/sleep, run from the installation, stands in for a running client.
  fs::copy_file("/bin/sleep", cli);
  const std::string old_program = read_file(cli);
  const process_record_t running = run_in_default_desktop(cli.string(), "60", false);
  ASSERT_TRUE(running.valid);
  ASSERT_TRUE(wait_until([&] { return process_runs_program(running.pid, cli.string()); }));
  EXPECT_EQ(find_program_process(cli.string()), running.pid);

  // The new client notes how it was started.
  const std::string new_program = "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/client_started\"\n";
  const std::string url = publish({{"%root%\\orbin_cli", new_program}});
  auto e = engine();
  // The client's pid is passed, so the engine ends it before starting the new one.
  EXPECT_TRUE(e->finish_run("", url, running.pid, cli.string()));
  EXPECT_TRUE(read_file(cli) == new_program);
  // The replaced program keeps the old file's permissions.
  EXPECT_TRUE(fs::status(cli).permissions() == fs::status("/bin/sleep").permissions());
  EXPECT_TRUE(wait_until([&] { return running.exited(); }));
  // The pauses after ending a running client, recorded by the fixture's sleep.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{2s, 1s}));
  EXPECT_TRUE(wait_until([&] { return !client_started().empty(); }));
  EXPECT_EQ(client_started(), "--update " + std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(leftovers().empty());  // the backup went at clean-up
}

TEST_F(AutoUpdateTest, DownloadFaultsChangeNothingAndStillRestartTheClient) {
  // 200000 bytes, large enough to cut part-way through.
  const std::string body2 = std::string(200'000, 'b');
  const struct {
    const char* what;
    response_t answer;
    std::string crc_text;
  } faults[] = {
      {"500", response_t::make(500, "Internal Server Error", "oops"), ""},
      {"reset mid-body", response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body2.substr(0, 5000)),
       ""},
      {"slow", response_t::ok(body2).after(6s), ""},
      {"wrong crc", response_t::ok(body2), "0x12345678"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    fs::remove_all(inst_);
    write_file(inst_ / "a.txt", "old a");
    write_file(inst_ / "b.txt", "old b");
    const std::string client = make_client();
    const std::string url =
        publish({{"%root%\\a.txt", "new a"}, {"%root%\\b.txt", body2, f.crc_text}, {"%root%\\c.txt", "new c"}});
    {
      std::lock_guard lock(mutex_);
      faults_.clear();
      // Only /f1, the second entry, is faulted; the wrong-crc case faults none and publishes a
      // false crc instead.
      if (f.crc_text.empty()) faults_["/f1"] = f.answer;
      log_.clear();
      reports_.clear();
    }
    // A 1.5 s limit per fetch, so the answer delayed by 6 s times out.
    auto e = engine({}, 1500);
    EXPECT_FALSE(e->finish_run("", url, 0, client));
    EXPECT_EQ(reports_.back().status, update_stauts_t::failed);
    // a.txt was downloaded but never replaced, and c.txt was never fetched.
    EXPECT_EQ(read_file(inst_ / "a.txt"), "old a");
    EXPECT_EQ(read_file(inst_ / "b.txt"), "old b");
    EXPECT_FALSE(fs::exists(inst_ / "c.txt"));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(logged("[update] download file[" + server_.url("/f1") + "] error["));
    EXPECT_TRUE(logged("[update] download file error, cleanup"));
    EXPECT_TRUE(wait_until([&] { return !client_started().empty(); }));
  }
  EXPECT_TRUE(logged("error[crc not equal]"));
}

// A cut transfer goes on from what the copy holds; a server that ignores
// Range sends the whole file again, which replaces what the copy held.
TEST_F(AutoUpdateTest, ACutDownloadResumesFromWhatIsWritten) {
  // 3 MiB of a repeating pattern, cut in half by the first answer.
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 8);
  const std::size_t cut = body.size() / 2;
  enum class range_t { answered, ignored, unsatisfiable };
  const struct {
    const char* what;
    range_t range;
    std::vector<std::string> asked;  // the Range header of each request
    std::size_t served;              // bytes of the file the server sends in all
  } cases[] = {
      {"a server that answers the Range", range_t::answered, {"", "bytes=" + std::to_string(cut) + "-"}, body.size()},
      {"a server that ignores Range", range_t::ignored, {"", "bytes=" + std::to_string(cut) + "-"}, cut + body.size()},
      // As a server would answer a copy that holds the whole file already.
      {"a server that finds nothing past the Range", range_t::unsatisfiable,
       {"", "bytes=" + std::to_string(cut) + "-", ""}, cut + body.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(inst_);
    write_file(inst_ / "big.bin", "old");
    const std::string client = make_client();
    std::vector<std::string> ranges;
    std::size_t served = 0;
    int answers = 0;
    test_server_t server(
        [&](const request_t& r) {
          std::lock_guard lock(mutex_);
          if (r.target.rfind("/m.xml", 0) == 0) return response_t::ok(files_["/m.xml"]);
          ranges.push_back(r.header("Range").value_or(""));
          // The first file request always breaks after cut bytes.
          if (answers++ == 0) {
            // The connection breaks halfway through.
            served += cut;
            return response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body.substr(0, cut));
          }
          const std::string range = r.header("Range").value_or("");
          if (c.range == range_t::unsatisfiable && !range.empty()) {
            return response_t::make(416, "Requested range not satisfiable");
          }
          if (c.range == range_t::answered && range == "bytes=" + std::to_string(cut) + "-") {
            served += body.size() - cut;
            return response_t::make(206, "Partial Content", body.substr(cut), true,
                                    {{"Content-Range", "bytes " + std::to_string(cut) + "-" +
                                                           std::to_string(body.size() - 1) + "/" +
                                                           std::to_string(body.size())}});
          }
          served += body.size();
          return response_t::ok(body);
        },
        tls_);
    {
      std::lock_guard lock(mutex_);
      files_["/m.xml"] = "<filelist><file name=\"%root%\\big.bin\" url=\"" + server.url("/big.bin") + "\" crc=\"0x" +
                         hex(crc(body)) + "\" sha256=\"" + sign::sha256_hex(body) + "\"/></filelist>";
    }
    auto e = engine();
    // Each case ends with the whole file in place, its CRC-32 and SHA-256 checked.
    EXPECT_TRUE(e->finish_run("", server.url("/m.xml"), 0, client));
    EXPECT_TRUE(read_file(inst_ / "big.bin") == body);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(ranges, c.asked);
    EXPECT_EQ(served, c.served);
  }
}

// A part that does not continue where the copy ends is never appended.
TEST_F(AutoUpdateTest, APartStartingElsewhereIsNotAppended) {
  const std::string body(100'000, 'p');
  const std::string client = make_client();
  int answers = 0;
  test_server_t server(
      [&](const request_t& r) {
        std::lock_guard lock(mutex_);
        if (r.target.rfind("/m.xml", 0) == 0) return response_t::ok(files_["/m.xml"]);
        if (answers++ == 0) {
          // The first answer breaks after 1000 bytes.
          return response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 1000));
        }
        // The next part starts at byte 10, not at 1000 where the copy ends.
        return response_t::make(206, "Partial Content", body.substr(10), true,
                                {{"Content-Range", "bytes 10-99999/100000"}});
      },
      tls_);
  {
    std::lock_guard lock(mutex_);
    files_["/m.xml"] = "<filelist><file name=\"%root%\\p.bin\" url=\"" + server.url("/p.bin") + "\" crc=\"0x" +
                       hex(crc(body)) + "\"/></filelist>";
  }
  auto e = engine();
  EXPECT_FALSE(e->finish_run("", server.url("/m.xml"), 0, client));
  // The mismatch fails the download, so nothing is replaced.
  EXPECT_TRUE(logged("does not continue at byte 1000]"));
  EXPECT_FALSE(fs::exists(inst_ / "p.bin"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AutoUpdateTest, APeerThatTricklesFailsTheDownload) {
  // One byte every 2.5 s never trips the 4 s wait between pieces of data,
  // but stays below 1 byte/s for longer than 4 s.
  const std::string body = "trickled";
  response_t trickle = response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
  for (char c : body) trickle.then(2500ms, std::string(1, c));
  write_file(inst_ / "a.txt", "old a");
  const std::string client = make_client();
  const std::string url = publish({{"%root%\\a.txt", body}});
  {
    std::lock_guard lock(mutex_);
    faults_["/f0"] = trickle;
  }
  // A 4 s fetch limit against one byte per 2.5 s.
  auto e = engine({}, 4000);
  EXPECT_FALSE(e->finish_run("", url, 0, client));
  EXPECT_EQ(reports_.back().status, update_stauts_t::failed);
  // The expected text of a time-out.
  EXPECT_TRUE(logged("[update] download file[" + server_.url("/f0") + "] error[Win32 Error(12002)")) << "a time-out";
  EXPECT_EQ(read_file(inst_ / "a.txt"), "old a");
}

// A start-up run with a whole client: a manifest that trickles spends the
// checks' budget, and a file whose data stops or trickles falls below the
// rate; each
// ends the run long before the fetches' own 20 s limits, nothing replaced.
TEST_F(AutoUpdateTest, TheStartBoundEndsTrickledChecksAndAStalledDownload) {
  const std::string client = make_client();
  response_t trickle = response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  // 1000 bytes at one per 200 ms would take 200 s, far beyond a 1 s bound.
  for (int i = 0; i < 1000; ++i) trickle.then(200ms, "x");
  // Two bytes, then nothing for ten minutes.
  const response_t stall = response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nne").then(10min, "w a");
  const struct {
    const char* path;
    response_t answer;
    std::string line;
  } cases[] = {
      {"/m.xml", trickle, "[update] checks gave up after 1 s[" + server_.url("/m.xml") + "]"},
      {"/f0", stall, "[update] download gave up after 1 s below 1024 bytes/s[" + server_.url("/f0") + "]"},
      {"/f0", trickle, "[update] download gave up after 1 s below 1024 bytes/s[" + server_.url("/f0") + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    write_file(inst_ / "a.txt", "old a");
    const std::string url = publish({{"%root%\\a.txt", "new a"}});
    {
      std::lock_guard lock(mutex_);
      faults_.clear();
      faults_[c.path] = c.answer;
      log_.clear();
    }
    // A fresh bound for each case, so each case spends its own budget.
    start_bound_ = std::make_shared<start_bound_t>(1s);
    auto e = engine();
    EXPECT_FALSE(e->finish_run("", url, 0, client));
    EXPECT_TRUE(e->gave_up());
    EXPECT_TRUE(start_bound_->gave_up());
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(read_file(inst_ / "a.txt"), "old a");
  }
  // The budget is spent: the next check of the same start gives up at once.
  {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  const std::string url = publish({{"%root%\\a.txt", "new a"}}, "/next.xml");
  auto now = std::make_shared<start_bound_t::clock_t::time_point>();
  // An injected clock: begin_checks, 1 s later end_checks, spends the whole 1 s budget with no
  // real wait.
  start_bound_ = std::make_shared<start_bound_t>(1s, [now] { return *now; });
  start_bound_->begin_checks();
  *now += 1s;
  start_bound_->end_checks();
  // fetch_bytes finds the checks over and throws before any request.
  EXPECT_FALSE(engine()->finish_run("", url, 0, client));
  EXPECT_TRUE(logged("[update] checks gave up after 1 s[" + url + "]"));
}

TEST_F(AutoUpdateTest, BadManifestsFailWithTheirLogLines) {
  const std::string client = make_client();
  const struct {
    const char* body;
    std::string line;  // empty: no error line
  } cases[] = {
      {"this is not xml <", ""},
      {"\xff\xfe<filelist/>", ""},
      {"<filelist><file name=\"%root%\\a\" crc=\"zz\"/></filelist>", "[update] win http error[invalid stoul argument]"},
      {"<filelist><file name=\"%root%\\a\" time=\"123456789\"/></filelist>",
       "[update] win http error[stoul argument out of range]"},
      {"<filelist><file name=\"%root%\\..\\..\\etc\\x\"/></filelist>", "[update] invalid file name[%root%\\..\\..\\etc\\x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard lock(mutex_);
      files_["/bad.xml"] = c.body;
      log_.clear();
      reports_.clear();
    }
    auto e = engine();
    EXPECT_FALSE(e->finish_run("", server_.url("/bad.xml"), 0, client));
    // A failed listing is not nothing to do, so the run reports failed.
    EXPECT_FALSE(e->nothing_to_do());
    EXPECT_EQ(reports_.back().status, update_stauts_t::failed);
    EXPECT_TRUE(logged("[update] no need update files"));
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(c.line));
    }
    std::lock_guard lock(mutex_);
    // A case without an expected line must log no "error[" at all; for other cases the comparison
    // always holds.
    for (const auto& l : log_) EXPECT_EQ(l.find("error["), c.line.empty() ? std::string::npos : l.find("error[")) << l;
  }
  // The manifest is missing on the server.
  auto e = engine();
  EXPECT_TRUE(e->get_file_list("", server_.url("/missing.xml")).empty());
  EXPECT_TRUE(logged("[update] win http error[404"));
}

TEST_F(AutoUpdateTest, AServerOfAnotherAuthorityIsRefused) {
  http::testing::temp_dir_t other_dir;
  http::testing::test_ca_t other(other_dir.path());
  // Certified by another CA, which the engine's fetch does not trust.
  test_server_t stranger([](const request_t&) { return response_t::ok("<filelist/>"); },
                         other.issue("server", {"127.0.0.1"}));
  auto e = engine();
  EXPECT_TRUE(e->get_file_list("", stranger.url("/m.xml")).empty());
  EXPECT_FALSE(e->nothing_to_do());
  EXPECT_TRUE(logged("[update] win http error["));
  // The TLS handshake fails, so no request reaches the handler.
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(AutoUpdateTest, AFailedReplacementRestoresTheBackups) {
  // First entry: a running program, so it is backed up before replacement;
  // second: its folder is a file, so it cannot be put in place.
  const fs::path prog = inst_ / "prog";
  fs::copy_file("/bin/sleep", prog);
  const std::string old_program = read_file(prog);
  // A running program, so its replacement takes the backup path.
  const process_record_t running = run_in_default_desktop(prog.string(), "60", false);
  ASSERT_TRUE(running.valid);
  ASSERT_TRUE(wait_until([&] { return process_runs_program(running.pid, prog.string()); }));
  // A file where the second entry needs a folder, so replacing that entry fails after the first.
  write_file(inst_ / "blocker", "a file where a folder should be");
  const std::string client = make_client();
  const std::string url = publish({{"%root%\\prog", "#!/bin/sh\n"}, {"%root%\\blocker\\x.txt", "x"}});
  auto e = engine();
  EXPECT_FALSE(e->finish_run("", url, 0, client));
  EXPECT_TRUE(logged("[update] replace file[%root%\\blocker\\x.txt] error["));
  // The rollback renamed the backup back over the new program.
  EXPECT_TRUE(read_file(prog) == old_program);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(reports_.back().status, update_stauts_t::failed);
  ::kill(static_cast<pid_t>(running.pid), SIGKILL);
}

TEST_F(AutoUpdateTest, DiskFullLeavesNothingHalfWritten) {
  // Mounting needs root; the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directories(inst_);
  if (::mount("tmpfs", inst_.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "tmpfs mount refused";
  struct unmount_t {
    fs::path p;
    ~unmount_t() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{inst_};
  write_file(inst_ / "a.txt", "old a");
  const std::string client = make_client();
  // 400000 bytes do not fit a 256 KiB tmpfs.
  const std::string url = publish({{"%root%\\a.txt", "new a"}, {"%root%\\big.bin", std::string(400'000, 'x')}});
  auto e = engine();
  EXPECT_FALSE(e->finish_run("", url, 0, client));
  EXPECT_TRUE(logged("error[write file error[28]]"));
  // The download failed, so the replacing phase never started.
  EXPECT_EQ(read_file(inst_ / "a.txt"), "old a");
  EXPECT_FALSE(fs::exists(inst_ / "big.bin"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(wait_until([&] { return !client_started().empty(); }));
}

TEST_F(AutoUpdateTest, SelfUpdateReplacesTheRunningUpdaterAndStartsTheExecutor) {
  const fs::path self = inst_ / "update";
  fs::copy_file("/bin/sleep", self);
  // A copy of /bin/sleep runs as the updater.
  const process_record_t running = run_in_default_desktop(self.string(), "60", false);
  ASSERT_TRUE(wait_until([&] { return process_runs_program(running.pid, self.string()); }));
  const std::string new_updater = "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/updater_started\"\n";
  const std::string url = publish({{"%root%\\update", new_updater}, {"%root%\\other.txt", "o"}});
  // "update" is one of the engine's names, so replacing it restarts the updater.
  auto e = engine({"update"});
  EXPECT_TRUE(e->run_self("", url));
  EXPECT_TRUE(read_file(self) == new_updater);
  EXPECT_TRUE(wait_until([&] { return !read_file(inst_ / "updater_started").empty(); }));
  // The new updater is started in executor mode with the old one's pid.
  EXPECT_EQ(read_file(inst_ / "updater_started"), "auto_update " + std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(logged("[update] replace files..."));
  // The old program stays as the backup until the next start clears it.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"update.~tmp"});
  ::kill(static_cast<pid_t>(running.pid), SIGKILL);

  // Without one of the names replaced, no restart.
  const std::string url2 = publish({{"%root%\\only.txt", "o"}}, "/m2.xml");
  auto e2 = engine({"update"});
  // No name matched, so there is no restart and the result is false, yet only.txt was still
  // replaced.
  EXPECT_FALSE(e2->run_self("", url2));
  EXPECT_EQ(read_file(inst_ / "only.txt"), "o");
}

TEST_F(AutoUpdateTest, ExecutorCommandLines) {
  auto e = engine();
  const char* two[] = {"update", "auto_update"};
  // Two arguments and four arguments both do nothing.
  EXPECT_FALSE(e->run_executor(2, two));
  const char* four[] = {"update", "auto_update", "0", "x"};
  EXPECT_FALSE(e->run_executor(4, four));
  EXPECT_TRUE(logged("[update] no auto update"));

  // "auto_update 0" starts the updater again without ending anything.
  const fs::path self = inst_ / "update";
  write_file(self, "#!/bin/sh\necho \"started $#\" >> \"$(dirname \"$0\")/updater_started\"\n");
  fs::permissions(self, fs::perms::owner_all);
  const std::string self_s = self.string();
  // pid 0 starts the updater again without ending anything; "started 0" shows it got no arguments.
  const char* zero[] = {self_s.c_str(), "auto_update", "0"};
  EXPECT_TRUE(e->run_executor(3, zero));
  EXPECT_TRUE(logged("[update] run auto update executor[auto_update]"));
  EXPECT_TRUE(wait_until([&] { return read_file(inst_ / "updater_started") == "started 0\n"; }));

  // Another program's process is not ended; the updater of this folder is.
  const process_record_t other = run_in_default_desktop("/bin/sleep", "60", false);
  const std::string other_pid = std::to_string(other.pid);
  const char* stranger[] = {self_s.c_str(), "auto_update", other_pid.c_str()};
  EXPECT_TRUE(e->run_executor(3, stranger));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(other.exited());
  ::kill(static_cast<pid_t>(other.pid), SIGKILL);

  // Now the file at the updater's path is the running program, so its pid is ended.
  const fs::path old_updater = inst_ / "update";
  fs::remove(old_updater);
  fs::copy_file("/bin/sleep", old_updater);
  const process_record_t old = run_in_default_desktop(old_updater.string(), "60", false);
  ASSERT_TRUE(wait_until([&] { return process_runs_program(old.pid, old_updater.string()); }));
  const std::string old_pid = std::to_string(old.pid);
  const char* ours[] = {self_s.c_str(), "auto_update", old_pid.c_str()};
  EXPECT_TRUE(e->run_executor(3, ours));
  EXPECT_TRUE(wait_until([&] { return old.exited(); }));

  // A pid that does not parse is logged, and true is still returned.
  const char* junk[] = {self_s.c_str(), "auto_update", "12ab"};
  EXPECT_TRUE(e->run_executor(3, junk));
}

TEST_F(AutoUpdateTest, SignedManifestsApplyOnlyWhenSignatureExpiryVersionAndSha256Hold) {
  const sign::key_pair_t key = sign::generate_key_pair();
  const sign::key_pair_t other = sign::generate_key_pair();
  // Two keys configured; a signature by either one verifies.
  keys_ = other.public_base64 + "," + key.public_base64;  // any of the configured keys
  const std::time_t later = std::time(nullptr) + 3600;
  const std::string client = make_client();
  const auto run = [&](const std::string& url) {
    {
      std::lock_guard lock(mutex_);
      log_.clear();
      reports_.clear();
    }
    auto e = engine();
    const bool ok = e->finish_run("", url, 0, client);
    // Each run must report finished exactly when it succeeded.
    EXPECT_EQ(reports_.back().status, ok ? update_stauts_t::finished : update_stauts_t::failed);
    return ok;
  };

  // A valid one applies and its version is kept.
  write_file(inst_ / "a.txt", "old a");
  EXPECT_TRUE(run(publish_signed({{"%root%\\a.txt", "a v5"}}, key.private_pem, 5, later)));
  EXPECT_EQ(read_file(inst_ / "a.txt"), "a v5");
  // The accepted version is kept per manifest address.
  EXPECT_EQ(accepted_versions_t((inst_ / update_state_file).string()).get(server_.url("/s.xml")), 5u);
  EXPECT_TRUE(leftovers().empty());

  const struct {
    const char* what;
    std::function<std::string()> publish;
    std::string line;
  } cases[] = {
      {"signed by another key",
       [&] { return publish_signed({{"%root%\\a.txt", "evil"}}, sign::generate_key_pair().private_pem, 6, later); },
       "[update] manifest refused[bad signature]"},
      {"one byte changed",
       [&] {
         const std::string url = publish_signed({{"%root%\\a.txt", "evil"}}, key.private_pem, 6, later);
         std::lock_guard lock(mutex_);
         // The 9 characters of "version=\"" lead to the digit; 6 becomes 7 after signing.
         files_["/s.xml"][files_["/s.xml"].find("version=\"6\"") + 9] = '7';
         return url;
       },
       "[update] manifest refused[bad signature]"},
      {"CRC-32 forged, SHA-256 not",
       [&] {
         // The served body's CRC-32 is the manifest's (four appended bytes forge
         // one); its SHA-256 is not.
         const std::string evil = "evil";
         // The manifest's crc matches the served body, but its sha256 is of other text, so the
         // digest fails the download.
         return publish_signed({{"%root%\\a.txt", evil, "0x" + hex(crc(evil)), sign::sha256_hex("good")}},
                               key.private_pem, 5, later);
       },
       "error[sha256 not equal]"},
      {"older than the accepted version (a replay)",
       [&] { return publish_signed({{"%root%\\a.txt", "a v4"}}, key.private_pem, 4, later); },
       "[update] manifest refused[version[4] older than accepted[5]]"},
      {"expired", [&] { return publish_signed({{"%root%\\a.txt", "late"}}, key.private_pem, 6, std::time(nullptr) - 1); },
       "[update] manifest refused[expired["},
      {"no signature",
       [&] {
         const std::string url = publish_signed({{"%root%\\a.txt", "bare"}}, key.private_pem, 6, later);
         std::lock_guard lock(mutex_);
         files_.erase("/s.xml.sig");
         return url;
       },
       "[update] manifest refused[no signature[404"},
      {"an unsigned manifest", [&] { return publish({{"%root%\\a.txt", "bare"}}, "/s.xml"); },
       "[update] manifest refused[no signature["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(run(c.publish()));
    EXPECT_TRUE(logged(c.line)) << c.line;
    EXPECT_EQ(read_file(inst_ / "a.txt"), "a v5");
    EXPECT_TRUE(leftovers().empty());
    // No refused manifest raised the accepted version.
    EXPECT_EQ(accepted_versions_t((inst_ / update_state_file).string()).get(server_.url("/s.xml")), 5u);
  }

  // The same version again is accepted (a second run of one publication).
  EXPECT_TRUE(run(publish_signed({{"%root%\\a.txt", "a v5 again"}}, key.private_pem, 5, later)));
  EXPECT_EQ(read_file(inst_ / "a.txt"), "a v5 again");

  // A key that is not one fails every run rather than falling back to unsigned.
  keys_ = "not-a-key";
  EXPECT_FALSE(run(publish_signed({{"%root%\\a.txt", "x"}}, key.private_pem, 9, later)));
  EXPECT_TRUE(logged("[update] manifest refused[bad public_key in config/update.ini]"));
}

TEST_F(AutoUpdateTest, ManifestsThatWouldDamageTheInstallationAreRefused) {
  const std::string client = make_client();
  write_file(inst_ / "html/index.html", "page");
  write_file(inst_ / "a.txt", "old a");
  const struct {
    const char* what;
    std::function<std::string()> publish;
    std::string line;
  } cases[] = {
      {"an entry naming a folder",
       [&] { return publish({{"%root%\\a.txt", "new a"}, {"%root%\\html", "not a folder"}}); },
       "[update] manifest refused[file names a folder[%root%\\html]]"},
      {"one file twice",
       [&] { return publish({{"%root%\\a.txt", "new a"}, {"%root%/a.txt", "other a"}}); },
       "[update] manifest refused[duplicate file[%root%/a.txt]]"},
      {"a plain http file address in an https manifest",
       [&] {
         const std::string url = publish({{"%root%\\a.txt", "new a"}});
         std::lock_guard lock(mutex_);
         std::string& xml = files_["/m.xml"];
         // Only the file's address becomes plain http; the manifest itself is still fetched over
         // https.
         xml.replace(xml.find("https://"), 8, "http://");
         return url;
       },
       "[update] manifest refused[insecure file address[http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = c.publish();
    {
      std::lock_guard lock(mutex_);
      log_.clear();
      reports_.clear();
    }
    auto e = engine();
    EXPECT_FALSE(e->finish_run("", url, 0, client));
    EXPECT_EQ(reports_.back().status, update_stauts_t::failed);
    EXPECT_TRUE(logged(c.line)) << c.line;
    // Every refusal comes during the listing, before any download, so nothing changed.
    EXPECT_TRUE(fs::is_directory(inst_ / "html"));
    EXPECT_EQ(read_file(inst_ / "html/index.html"), "page");
    EXPECT_EQ(read_file(inst_ / "a.txt"), "old a");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(AutoUpdateTest, FilesOfDifferentFoldersWithOneNameKeepTheirOwnContent) {
  const fs::path system = dir_.path() / "system";
  // Macro index 1 resolves to a folder outside the installation; every other index resolves to the
  // installation.
  macro_folder_ = [&](std::size_t i) { return i == 1 ? system.string() + "/" : inst_.string() + "/"; };
  const std::string client = make_client();
  // Same relative name under two macros: temp/root/lib/a.so and temp/system/lib/a.so keep them
  // apart.
  const std::string url = publish({{"%root%\\lib\\a.so", "root's a"}, {"%system%\\lib\\a.so", "system's a"}});
  auto e = engine();
  EXPECT_TRUE(e->finish_run("", url, 0, client));
  EXPECT_EQ(read_file(inst_ / "lib/a.so"), "root's a");
  EXPECT_EQ(read_file(system / "lib/a.so"), "system's a");
}

TEST_F(AutoUpdateTest, ACopyChangedAfterItsDownloadReplacesNothing) {
  // As another updater of the installation would do: its copy truncated
  // between download and replacement.
  write_file(inst_ / "a.txt", "old a");
  write_file(inst_ / "b.txt", "old b");
  const std::string url = publish({{"%root%\\a.txt", "new a"}, {"%root%\\b.txt", std::string(5000, 'b')}});
  auto e = engine();
  // The phases are called one by one so the copy can be changed between them.
  const auto files = e->get_file_list("", url);
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(e->download_files(files));
  // Truncated, so its CRC-32 no longer matches the manifest.
  fs::resize_file(files[1].temp_path, 100);
  EXPECT_FALSE(e->replace_files(files));
  EXPECT_TRUE(logged("error[copy changed since its download]"));
  // Refused before b.txt was touched.
  EXPECT_EQ(read_file(inst_ / "b.txt"), "old b");
}

TEST_F(AutoUpdateTest, NoServerConfiguredIsNothingToDo) {
  const std::string client = make_client();
  auto e = engine();
  // An empty url: nothing to do, reported as finished, and the client is still started.
  EXPECT_FALSE(e->finish_run("", "", 0, client));
  EXPECT_TRUE(e->nothing_to_do());
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().status, update_stauts_t::finished);
  EXPECT_TRUE(logged("[update] no update server configured, nothing to update"));
  EXPECT_TRUE(wait_until([&] { return !client_started().empty(); }));
  // run_self with no url returns false and logs no error.
  EXPECT_FALSE(e->run_self("", ""));
  std::lock_guard lock(mutex_);
  for (const auto& l : log_) EXPECT_EQ(l.find("error"), std::string::npos) << l;
}

}  // namespace
}  // namespace morvel

namespace morvel {
namespace {

// The root service's engine: every file below the installation, whatever its
// macro says, and no client started (the session's window does that).
TEST_F(AutoUpdateTest, AConfinedRunKeepsToTheInstallationAndStartsNoClient) {
  const fs::path outside = dir_.path() / "system";
  fs::create_directories(outside);
  // %system% lies outside; %program% is the folder that holds the installation.
  macro_folder_ = [&](std::size_t i) {
    if (i == 1) return outside.string() + "/";
    if (i == 2) return dir_.path().string() + "/";  // the program files folder holds the installation
    return inst_.string() + "/";
  };
  confined_ = true;
  restart_client_ = false;
  const std::string client = make_client();

  // Both resolve outside inst, which makes the whole manifest invalid.
  for (const char* name : {"%system%\\lib\\a.so", "%program%\\other\\a.txt"}) {
    SCOPED_TRACE(name);
    const std::string url = publish({{"%root%\\ok.txt", "ok"}, {name, "planted"}});
    auto e = engine();
    EXPECT_FALSE(e->finish_run("", url, 0, client));
    EXPECT_TRUE(logged(std::string("manifest refused[outside the installation[") + name + "]]"));
    // The valid entry is not applied either: the whole manifest is refused.
    EXPECT_FALSE(fs::exists(inst_ / "ok.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
  }

  // %program%\inst\... resolves to a path below the installation, so it is allowed.
  const std::string url = publish({{"%root%\\ok.txt", "ok"}, {"%program%\\inst\\html\\p.html", "page"}});
  auto e = engine();
  EXPECT_TRUE(e->finish_run("", url, 0, client));
  EXPECT_EQ(read_file(inst_ / "ok.txt"), "ok");
  EXPECT_EQ(read_file(inst_ / "html/p.html"), "page");
  // restart_client is off, so no client starts.
  EXPECT_EQ(client_started(), "");
  EXPECT_TRUE(leftovers().empty());
}

// Links planted where the copies go, or standing at an installed file's name,
// are never written through; a set-user-id bit never survives an update.
TEST_F(AutoUpdateTest, PlantedLinksAreNotFollowedAndSetIdBitsDropped) {
  const fs::path victim_dir = dir_.path() / "victim";
  fs::create_directories(victim_dir);
  write_file(victim_dir / "target", "precious");
  // UpdateTemp is a link to another folder; the installed a.txt is a link too.
  fs::create_directory_symlink(victim_dir, inst_ / "UpdateTemp");
  fs::create_symlink(victim_dir / "target", inst_ / "a.txt");
  write_file(inst_ / "tool", "old");
  ::chmod((inst_ / "tool").c_str(), 04755);

  const std::string url = publish({{"%root%\\a.txt", "new a"}, {"%root%\\tool", "new tool"}});
  auto e = engine();
  EXPECT_TRUE(e->finish_run("", url, 0, make_client()));
  EXPECT_EQ(read_file(victim_dir / "target"), "precious");
  // Nothing was written into the linked folder.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(victim_dir), {}), std::vector<fs::path>{victim_dir / "target"});
  EXPECT_FALSE(fs::is_symlink(inst_ / "a.txt"));
  EXPECT_EQ(read_file(inst_ / "a.txt"), "new a");
  struct stat st {};
  ASSERT_EQ(::stat((inst_ / "tool").c_str(), &st), 0);
  // The set-user-id bit is gone; 0755 stays.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(inst_ / "tool"), "new tool");
}

}  // namespace
}  // namespace morvel
