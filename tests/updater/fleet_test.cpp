// Seats of a fleet (real update engines, each with its installation folder
// and machine id) against a real HTTPS server on loopback serving what
// orbin_publish lays out: publishing while seats read, signatures bound to
// their purpose, key rotation, staged roll-out and a dead first server.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/http/fetch.h"
#include "common/http/testing/test_ca.h"
#include "common/http/testing/test_server.h"
#include "common/testing/files.h"
#include "tools/publish/publish.h"
#include "updater/auto_update.h"
#include "updater/rollout.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using http::testing::request_t;
using http::testing::response_t;
using http::testing::test_server_t;
using testing::read_file;
using testing::write_file;

constexpr const char* client_manifest = "update/orbin/clients/latest.xml";
constexpr const char* self_manifest = "update/orbin/clients/update.xml";

class FleetTest : public ::testing::Test {
 protected:
  http::testing::temp_dir_t dir_;
  fs::path web_ = dir_.path() / "web";
  http::testing::test_ca_t ca_{dir_.path()};
  http::testing::tls_files_t tls_ = ca_.issue("server", {"127.0.0.1"});
  std::mutex mutex_;
  std::map<std::string, std::string> aliases_;  // path served -> path on disk
  test_server_t server_{[this](const request_t& r) { return serve(r); }, tls_};

  response_t serve(const request_t& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    {
      std::lock_guard lock(mutex_);
      if (const auto a = aliases_.find(path); a != aliases_.end()) path = a->second;
    }
    return response_t::file_under(web_, path);
  }

  std::string base() const { return server_.origin(); }

  fs::path key(const std::string& name) {
    const fs::path dir = dir_.path() / ("key-" + name);
    if (!fs::exists(dir / publish::private_key_file)) publish::write_key_pair(dir);
    return dir / publish::private_key_file;
  }
  std::string public_key(const std::string& name) {
    key(name);
    std::string pub = read_file(dir_.path() / ("key-" + name) / publish::public_key_file);
    while (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return pub;
  }

  // A release: three files, each saying which release it belongs to.
  fs::path release(int n) {
    const fs::path folder = dir_.path() / ("release-" + std::to_string(n));
    write_file(folder / "a.txt", "release " + std::to_string(n) + " a");
    write_file(folder / "html/b.html", "release " + std::to_string(n) + " b");
    write_file(folder / "c.bin", std::string(40'000 + n, 'c') + "release " + std::to_string(n));
    return folder;
  }

  std::string publish_release(int n, const std::vector<std::string>& signers, const char* manifest = client_manifest,
                              std::optional<unsigned> rollout = std::nullopt, const std::string& base_url = "") {
    publish::options_t o;
    o.folder = release(n);
    o.out_dir = web_;
    o.base_url = base_url.empty() ? base() : base_url;
    o.manifest = manifest;
    for (const auto& s : signers) o.key_files.push_back(key(s));
    o.rollout = rollout;
    return publish::publish_folder(o);
  }

  struct seat_t {
    fs::path inst;
    std::string machine_id;
    std::string keys;
    std::vector<std::string> servers;
    bool netbar = false;
    std::vector<std::string> log;
  };

  seat_t seat(const std::string& id, const std::string& keys) {
    seat_t s;
    s.inst = dir_.path() / ("seat-" + id);
    s.machine_id = id;
    s.keys = keys;
    fs::create_directories(s.inst);
    write_file(s.inst / "client", "#!/bin/sh\nexit 0\n");
    fs::permissions(s.inst / "client", fs::perms::owner_all);
    return s;
  }

  // One client update run of the seat; whether it finished.
  bool run(seat_t& s, const std::string& manifest_url) {
    update_environment_t env;
    env.folder = s.inst.string() + "/";
    env.program_name = "update";
    env.public_keys = s.keys;
    env.machine_id = s.machine_id;
    env.servers = s.servers;
    env.netbar = s.netbar;
    env.sleep = [](std::chrono::milliseconds) {};
    const std::string ca = ca_.ca_file();
    env.fetch = [ca](const std::vector<std::string>& urls, http::download_sink_t& sink, std::size_t* first,
                     const std::function<bool()>& give_up) {
      http::client_options_t options;
      options.ca_file = ca;
      options.give_up = give_up;
      http::download_into(urls, sink, options, [] { return std::time(nullptr); }, 10'000, first);
    };
    auto_update_t engine([&s](logger::level_t, const std::string& line) { s.log.push_back(line); }, {}, env);
    bool finished = false;
    engine.set_progress([&](update_stauts_t st, std::uint32_t, std::uint32_t) {
      finished = st == update_stauts_t::finished;
    });
    engine.finish_run("", manifest_url, 0, (s.inst / "client").string());
    return finished;
  }

  // The release every installed file belongs to; -1 for a mix, 0 for none.
  static int installed(const seat_t& s) {
    std::set<std::string> tags;
    for (const char* f : {"a.txt", "html/b.html", "c.bin"}) {
      const std::string text = read_file(s.inst / f);
      const std::size_t at = text.rfind("release ");
      tags.insert(at == std::string::npos ? "" : text.substr(at + 8, text.find(' ', at + 8) - at - 8));
    }
    if (tags.size() != 1) return -1;
    return tags.begin()->empty() ? 0 : std::stoi(*tags.begin());
  }

  static bool logged(const seat_t& s, const std::string& part) {
    for (const auto& l : s.log) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  static std::string log_text(const seat_t& s) {
    std::string out;
    for (const auto& l : s.log) out += l + "\n";
    return out;
  }
};

TEST_F(FleetTest, APublishWhileSeatsReadNeverInstallsAMixAndNoSeatFailsForGood) {
  publish_release(1, {"k"});
  const std::string url = base() + "/" + client_manifest;
  std::vector<seat_t> seats;
  for (int i = 0; i < 4; ++i) seats.push_back(seat("reader-" + std::to_string(i), public_key("k")));
  std::vector<std::atomic<int>> runs(seats.size());
  std::vector<int> mixes(seats.size(), 0), failures(seats.size(), 0);
  std::atomic<bool> publishing{true};
  int last = 1;
  // Releases follow each other until every seat has read through several
  // publishes (bounded in count).
  std::thread publisher([&] {
    const auto fewest = [&] {
      int m = INT_MAX;
      for (const auto& r : runs) m = std::min(m, r.load());
      return m;
    };
    while (fewest() < 6 && last < 300) publish_release(++last, {"k"});
    publishing = false;
  });
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    readers.emplace_back([&, i] {
      while (publishing) {
        if (!run(seats[i], url)) ++failures[i];
        ++runs[i];
        if (installed(seats[i]) < 0) ++mixes[i];
      }
    });
  }
  publisher.join();
  for (auto& t : readers) t.join();
  for (std::size_t i = 0; i < seats.size(); ++i) {
    SCOPED_TRACE(seats[i].machine_id);
    std::fprintf(stderr, "%s: %d runs during %d publishes, %d failed\n", seats[i].machine_id.c_str(), runs[i].load(),
                 last - 1, failures[i]);
    EXPECT_EQ(mixes[i], 0);
    // A run may fail only when publishes followed each other faster than it
    // could read a manifest and its signature file (twice).
    for (const auto& l : seats[i].log) {
      if (l.find("error[") != std::string::npos || l.find("refused[") != std::string::npos) {
        EXPECT_EQ(l, "[update] manifest refused[bad signature]");
      }
    }
    // Content never changes at an address, so no file ever fails its sums.
    EXPECT_FALSE(logged(seats[i], "crc not equal")) << log_text(seats[i]);
    EXPECT_FALSE(logged(seats[i], "sha256 not equal")) << log_text(seats[i]);
    // Once the publisher is done, every seat completes with the last release.
    EXPECT_TRUE(run(seats[i], url)) << log_text(seats[i]);
    EXPECT_EQ(installed(seats[i]), last);
  }
}

// A manifest held by a cache after a newer one was published still finds
// its own files: the seat installs that older release whole.
TEST_F(FleetTest, AStaleManifestInstallsItsOwnReleaseWhole) {
  publish_release(1, {"k"});
  fs::copy_file(web_ / client_manifest, web_ / "stale.xml");
  fs::copy_file(web_ / (std::string(client_manifest) + ".sig"), web_ / "stale.xml.sig");
  publish_release(2, {"k"});
  {
    std::lock_guard lock(mutex_);
    aliases_["/" + std::string(client_manifest)] = "/stale.xml";
    aliases_["/" + std::string(client_manifest) + ".sig"] = "/stale.xml.sig";
  }
  seat_t s = seat("behind-a-cache", public_key("k"));
  EXPECT_TRUE(run(s, base() + "/" + client_manifest)) << log_text(s);
  EXPECT_EQ(installed(s), 1);
}

TEST_F(FleetTest, ASignatureIsTakenOnlyForTheManifestItWasMadeFor) {
  publish_release(1, {"k"}, self_manifest);
  publish_release(2, {"k"}, "update/orbin/clients/nblatest.xml");
  const struct {
    const char* what;
    const char* offered;  // what the server holds at the seat's address
    bool netbar;
    std::string refusal;
  } cases[] = {
      {"update.xml offered as latest.xml", self_manifest, false, "manifest refused[purpose[self] is not client]"},
      {"nblatest.xml offered as latest.xml", "update/orbin/clients/nblatest.xml", false,
       "manifest refused[purpose[netbar] is not client]"},
      {"update.xml offered to a netbar seat", self_manifest, true, "manifest refused[purpose[self] is not netbar]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex_);
      aliases_["/" + std::string(client_manifest)] = "/" + std::string(c.offered);
      aliases_["/" + std::string(client_manifest) + ".sig"] = "/" + std::string(c.offered) + ".sig";
    }
    seat_t s = seat("offered-" + std::to_string(&c - cases), public_key("k"));
    s.netbar = c.netbar;
    EXPECT_FALSE(run(s, base() + "/" + client_manifest));
    EXPECT_TRUE(logged(s, c.refusal)) << log_text(s);
    EXPECT_EQ(installed(s), 0);
  }
}

// Rotation: the fleet trusts old and new, the publisher signs with both,
// then the old key is dropped on both sides.
TEST_F(FleetTest, TwoKeysWithOneRemoved) {
  const std::string both = public_key("old") + "," + public_key("new");
  const struct {
    const char* what;
    std::string trusted;
    std::vector<std::string> signers;
    bool applies;
  } cases[] = {
      {"fleet on the old key, signed by both", public_key("old"), {"old", "new"}, true},
      {"fleet on both, signed by the old one", both, {"old"}, true},
      {"fleet on both, signed by both", both, {"old", "new"}, true},
      {"fleet on both, signed by the new one", both, {"new"}, true},
      {"old key removed, signed by the old one only", public_key("new"), {"old"}, false},
      {"old key removed, signed by both", public_key("new"), {"old", "new"}, true},
      {"fleet still on the old key only, signed by the new one", public_key("old"), {"new"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish_release(++n, c.signers);
    seat_t s = seat("rotation-" + std::to_string(n), c.trusted);
    EXPECT_EQ(run(s, base() + "/" + client_manifest), c.applies) << log_text(s);
    EXPECT_EQ(installed(s), c.applies ? n : 0);
    if (!c.applies) {
      EXPECT_TRUE(logged(s, "manifest refused[bad signature]")) << log_text(s);
    }
  }
}

TEST_F(FleetTest, AStagedReleaseReachesAStableSetOfSeatsThenAll) {
  constexpr int count = 30;
  const std::string url = base() + "/" + client_manifest;
  std::vector<seat_t> seats;
  for (int i = 0; i < count; ++i) seats.push_back(seat("machine-" + std::to_string(i), public_key("k")));
  const auto have = [&] {
    std::set<int> out;
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(run(seats[i], url)) << log_text(seats[i]);  // not in the share: nothing to do, no failure
      if (installed(seats[i]) == 1) out.insert(i);
    }
    return out;
  };
  publish_release(1, {"k"}, client_manifest, 10);
  const std::set<int> first = have();
  std::set<int> expected;
  for (int i = 0; i < count; ++i) {
    if (in_rollout(seats[i].machine_id, 1, 10)) expected.insert(i);
  }
  EXPECT_EQ(first, expected);
  EXPECT_FALSE(first.empty());
  for (int i = 0; i < count; ++i) {
    if (!first.count(i)) {
      EXPECT_TRUE(logged(seats[i], "[update] release[1] is for 10% of the seats, not this one yet"));
    }
  }
  EXPECT_EQ(have(), first);  // the same seats on every run

  // Widening keeps every seat that had it; at 100 % all have it.
  publish::resign_options_t widen;
  widen.out_dir = web_;
  widen.manifest = client_manifest;
  widen.key_files = {key("k")};
  widen.rollout = 50;
  publish::resign_manifest(widen);
  const std::set<int> half = have();
  for (int i : first) EXPECT_TRUE(half.count(i)) << i;
  EXPECT_GT(half.size(), first.size());
  widen.rollout = 100;
  publish::resign_manifest(widen);
  EXPECT_EQ(have().size(), static_cast<std::size_t>(count));
}

TEST_F(FleetTest, ADeadFirstServerFallsBackToALiveSecond) {
  // A port nobody listens on: taken and closed again.
  std::string dead;
  {
    test_server_t gone([](const request_t&) { return response_t::make(500, "Internal Server Error"); }, tls_);
    dead = gone.url("/");
    dead.pop_back();
  }
  // The manifest and its files name the dead server, as the first of the list.
  publish_release(1, {"k"}, client_manifest, std::nullopt, dead);
  seat_t s = seat("mirrored", public_key("k"));
  s.servers = {dead, base()};
  EXPECT_TRUE(run(s, dead + "/" + client_manifest)) << log_text(s);
  EXPECT_EQ(installed(s), 1);
  // The version is kept under the configured address, whichever server answered.
  EXPECT_NE(read_file(s.inst / "config/update.state").find("1 " + dead + "/" + client_manifest), std::string::npos);

  // Without the second server in the list, the dead one fails the run.
  seat_t alone = seat("alone", public_key("k"));
  alone.servers = {dead};
  EXPECT_FALSE(run(alone, dead + "/" + client_manifest));
  EXPECT_TRUE(logged(alone, "win http error[Win32 Error(12029)")) << log_text(alone);
}

}  // namespace
}  // namespace morvel
