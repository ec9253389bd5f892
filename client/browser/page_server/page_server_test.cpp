// The page server against real sockets on loopback, serving a temporary folder.
#include "client/browser/page_server/page_server.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "client/browser/page_server/port_probe.h"
#include "client/browser/page_server/server.h"
#include "client/browser/page_server/file_cache.h"
#include "client/browser/page_server/test_client.h"
#include "client/netdiag/conn_table.h"
#include "common/config/paths.h"
#include "common/log/per_day_file.h"
#include "common/testing/files.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using page::testing::client_t;
using page::testing::get;
using page::testing::response_t;

using morvel::testing::write_file;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string with_nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

// The first of `span` ports nobody listens on and nothing else holds, below
// the kernel's range for outgoing connections (the tests' own connections
// take ports there).
std::uint16_t test_port(int span = 1) {
  auto port = static_cast<std::uint16_t>(20000 + (::getpid() * 7) % 10000);
  for (;; ++port) {
    port = first_free_port(port);
    bool free = true;
    for (int i = 0; i < span && free; ++i) {
      free = page::testing::bindable(AF_INET, static_cast<std::uint16_t>(port + i));
    }
    if (free) return port;
  }
}

// A folder with pages, a file outside it and links in and out of it.
struct site_t {
  fs::path base;
  fs::path root;
  std::string index = "<html><body>首页</body></html>\n";
  std::string big = random_bytes(5 * 1024 * 1024 + 123, 1);
  std::string mid = random_bytes(100 * 1024, 2);

  site_t() {
    base = fs::temp_directory_path() / ("page_server_test_" + std::to_string(::getpid()));
    root = base / "root";
    fs::remove_all(base);
    write_file(base / "secret.txt", "outside");
    write_file(root / "html/index.html", index);
    for (const char* name : {"app.js", "lib.mjs", "style.css", "data.json", "img.png", "pic.jpg", "anim.gif",
                             "logo.svg", "icon.ico", "font.woff", "font.woff2", "mod.wasm", "readme.txt",
                             "noext", "sp ace.txt", "UPPER.PNG"}) {
      write_file(root / "html" / name, std::string("content of ") + name);
    }
    write_file(root / "big.bin", big);
    write_file(root / "mid.bin", mid);
    fs::create_symlink("../secret.txt", root / "link_out.txt");
    fs::create_symlink(base / "secret.txt", root / "link_abs_out.txt");
    fs::create_symlink("html/readme.txt", root / "link_in.txt");
    fs::create_symlink(root / "html/readme.txt", root / "link_abs_in.txt");
    fs::create_symlink("..", root / "up");
    ::mkfifo((root / "fifo").c_str(), 0600);
    // The installation's private data, and public neighbours of it.
    for (const char* name : {"config/config.ini", "log/orbin_cli-20260101.log", "Dump/crash.dmp",
                             "UpdateTemp/orbin_cli", "Vantor/logs/vantor.log", "orbin_cli.~tmp", "html/page.html.~tmp",
                             "Vantor/player.txt", "html/log/app.js", "configure.txt"}) {
      write_file(root / name, name);
    }
    fs::create_symlink("../config", root / "html/cfg");
    fs::create_symlink("../config/config.ini", root / "html/cfg.ini");
  }
  ~site_t() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// A page server running on its own thread, as the client runs it.
struct running_server_t {
  std::mutex log_mutex;
  std::vector<std::pair<logger::level_t, std::string>> lines;
  page_server_t server;
  std::uint16_t port;
  std::thread thread;

  explicit running_server_t(const fs::path& root, std::uint16_t chosen = test_port())
      : server(
            [this](logger::level_t level, const std::string& message) {
              std::lock_guard<std::mutex> lock(log_mutex);
              lines.emplace_back(level, message);
            },
            root.string(), nullptr),
        port(server.open(chosen)),
        thread([this] { server.start(); }) {}

  ~running_server_t() {
    server.stop();
    thread.join();
  }
};

class page_server_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new site_t;
    server_ = new running_server_t(site_->root);
    ASSERT_TRUE(page::testing::wait_for_listener(server_->port));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete site_;
  }

  static std::uint16_t port() { return server_->port; }

  static std::optional<response_t> fetch(const std::string& request, bool head = false) {
    client_t client(port());
    EXPECT_TRUE(client.send(request));
    return client.read_response(head);
  }

  static site_t* site_;
  static running_server_t* server_;
};

site_t* page_server_test::site_ = nullptr;
running_server_t* page_server_test::server_ = nullptr;

TEST_F(page_server_test, answers_files_missing_files_and_traversal) {
  struct case_t {
    std::string target;
    int status;
    std::string body;  // checked when not empty
  };
  const std::string secret_abs = (site_->base / "secret.txt").string();
  const std::vector<case_t> cases = {
      {"/html/index.html", 200, site_->index},
      {"/html/index.html?v=3&x=..#top", 200, site_->index},  // query and fragment ignored
      {"/html/%69ndex%2Ehtml", 200, site_->index},
      {"/html%2findex.html", 200, site_->index},
      {"//html///./index.html", 200, site_->index},
      {"http://127.0.0.1:" + std::to_string(port()) + "/html/index.html", 200, site_->index},
      {"/html/sp%20ace.txt", 200, "content of sp ace.txt"},
      {"/link_in.txt", 200, "content of readme.txt"},
      {"/link_abs_in.txt", 200, "content of readme.txt"},
      {"/html/missing.html", 404, ""},
      {"/html", 404, ""},
      {"/", 404, ""},
      {"/fifo", 404, ""},
      {"/link_out.txt", 404, ""},
      {"/link_abs_out.txt", 404, ""},
      {"/up/secret.txt", 404, ""},
      {"/" + secret_abs, 404, ""},
      {"/%2f" + secret_abs.substr(1), 404, ""},
      {"/html/../../secret.txt", 400, ""},
      {"/html/%2e%2e/%2E%2E/secret.txt", 400, ""},
      {"/html/..%2f..%2fsecret.txt", 400, ""},
      {"/html/.%2e/index.html", 400, ""},
      {"/html\\..\\..\\secret.txt", 400, ""},
      {"/html%5c..%5c..%5csecret.txt", 400, ""},
      {"/html/index.html%00.png", 400, ""},
      {"/html/%zzindex.html", 400, ""},
      {"/html/index.html%2", 400, ""},
      {"*", 400, ""},
      {"html/index.html", 400, ""},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.target);
    const auto response = fetch(get(port(), c.target));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(response->body, c.body);
    }
    if (c.status != 200) {
      EXPECT_EQ(response->body.find("outside"), std::string::npos);
    }
  }
}

TEST_F(page_server_test, private_data_is_never_served_in_any_spelling) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"/config/config.ini", 404},
      {"/CONFIG/config.ini", 404},
      {"/%63onfig/config.ini", 404},
      {"/config%2fconfig.ini", 404},
      {"/%2e/config/config.ini", 404},
      {"//config//config.ini", 404},
      {"/./config/./config.ini", 404},
      {"/html/%2e%2e/config/config.ini", 400},
      {"/log/orbin_cli-20260101.log", 404},
      {"/Dump/crash.dmp", 404},
      {"/dump/crash.dmp", 404},
      {"/UpdateTemp/orbin_cli", 404},
      {"/Vantor/logs/vantor.log", 404},
      {"/vantor/LOGS/vantor.log", 404},
      {"/orbin_cli.~tmp", 404},
      {"/html/page.html.~TMP", 404},
      {"/html/page.html%2e~tmp", 404},
      {"/html/cfg/config.ini", 404},  // a link into config/
      {"/html/cfg.ini", 404},
      {"/Vantor/player.txt", 200},
      {"/html/log/app.js", 200},
      {"/configure.txt", 200},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    for (const bool head : {false, true}) {
      const auto response = fetch((head ? "HEAD " : "GET ") + target + " HTTP/1.1\r\n" +
                                      page::testing::host(port()) + "\r\n",
                                  head);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, status);
      if (status != 200) {
        EXPECT_EQ(response->body.find('/'), std::string::npos) << response->body;
      }
    }
  }
}

TEST_F(page_server_test, answers_only_requests_addressed_to_its_loopback_name) {
  const std::string p = std::to_string(port());
  const std::string path = " /html/index.html ";
  const std::vector<std::pair<std::string, int>> cases = {
      {"GET" + path + "HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
      {"GET" + path + "HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 200},
      {"GET" + path + "HTTP/1.1\r\nhost: LocalHost:" + p + "\r\n\r\n", 200},
      {"GET" + path + "HTTP/1.0\r\n\r\n", 200},  // before Host existed; no browser omits it
      {"GET http://127.0.0.1:" + p + "/html/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
      {"GET" + path + "HTTP/1.1\r\nHost: rebound.example:" + p + "\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\nHost: localhost\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port() + 1) + "\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\nHost: 127.0.0.1:" + p + ".rebound.example\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\nHost: [::1]:" + p + "\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\nHost: 2130706433:" + p + "\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.0\r\nHost: rebound.example\r\n\r\n", 421},
      {"GET http://rebound.example/html/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 421},
      {"GET http://127.0.0.1:" + p + "/html/index.html HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 421},
      {"HEAD /config/config.ini HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 421},
      {"GET" + path + "HTTP/1.1\r\n\r\n", 400},
      {"GET" + path + "HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: rebound.example\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    const auto response = fetch(request, request.rfind("HEAD", 0) == 0);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    if (status != 200) {
      EXPECT_EQ(response->body.find(site_->index), std::string::npos);
    }
  }
}

TEST_F(page_server_test, content_type_follows_extension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html"}, {"app.js", "text/javascript"},  {"lib.mjs", "text/javascript"},
      {"style.css", "text/css"},   {"data.json", "application/json"}, {"img.png", "image/png"},
      {"UPPER.PNG", "image/png"},  {"pic.jpg", "image/jpeg"},       {"anim.gif", "image/gif"},
      {"logo.svg", "image/svg+xml"}, {"icon.ico", "image/x-icon"},  {"font.woff", "font/woff"},
      {"font.woff2", "font/woff2"}, {"mod.wasm", "application/wasm"}, {"readme.txt", "text/plain"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    const auto response = fetch(get(port(), "/html/" + name));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("content-type").substr(0, type.size()), type);
  }
}

// Small files are answered from memory while the path still names the same,
// unchanged file: an edit, a replacement or a link put in its place is seen
// at the next request.
TEST_F(page_server_test, small_files_kept_in_memory_follow_every_change) {
  const fs::path file = site_->root / "html/kept.txt";
  const auto get = [&] {
    const auto r = fetch("GET /html/kept.txt HTTP/1.1\r\n" + page::testing::host(port()) + "\r\n");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  };
  write_file(file, "first");
  EXPECT_EQ(get(), std::make_pair(200, std::string("first")));
  EXPECT_EQ(get(), std::make_pair(200, std::string("first")));  // from memory
  {
    // Same size, same inode: only the times tell.
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << "SECND";
  }
  EXPECT_EQ(get(), std::make_pair(200, std::string("SECND")));
  write_file(site_->root / "html/kept.new", "third");
  fs::rename(site_->root / "html/kept.new", file);
  EXPECT_EQ(get(), std::make_pair(200, std::string("third")));
  fs::remove(file);
  fs::create_symlink("../config/config.ini", file);
  EXPECT_EQ(get().first, 404);
  fs::remove(file);
  EXPECT_EQ(get().first, 404);
}

// Larger files are kept open while the path still names the same, unchanged
// file: an edit in place, a new size, a replacement or a link put in its
// place is seen at the next request, on every I/O thread (each new
// connection goes to the next one). A reply under way when the file is
// replaced ends with the file it began.
TEST_F(page_server_test, larger_files_kept_open_follow_every_change) {
  const fs::path file = site_->root / "html/kept.bin";
  const auto body = [&](client_t& client) {
    const auto r = client.read_response();
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  };
  const auto expect_everywhere = [&](int status, const std::string& content) {
    for (int i = 0; i < 4; ++i) {
      client_t client(port());
      ASSERT_TRUE(client.send(get(port(), "/html/kept.bin")));
      const auto got = body(client);
      EXPECT_EQ(got.first, status);
      if (status == 200) {
        EXPECT_TRUE(got.second == content) << "stale or damaged body, round " << i;
      }
    }
  };
  std::string content = random_bytes(100 * 1024, 10);
  write_file(file, content);
  expect_everywhere(200, content);
  {
    // Same size, same inode: only the times tell.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << "EDITED";
    content.replace(0, 6, "EDITED");
  }
  expect_everywhere(200, content);
  content = random_bytes(120 * 1024, 11);
  write_file(file, content);  // truncated and rewritten in place
  expect_everywhere(200, content);

  // Replaced while a slow reader is in the middle of it.
  const std::string old_content = random_bytes(6 * 1024 * 1024, 12);
  write_file(site_->root / "html/kept.new", old_content);
  fs::rename(site_->root / "html/kept.new", file);
  expect_everywhere(200, old_content);
  client_t slow;
  ASSERT_EQ(slow.connect(port(), "127.0.0.1", 4096), 0);
  ASSERT_TRUE(slow.send(get(port(), "/html/kept.bin")));
  char some[4096];
  ASSERT_GT(::recv(slow.fd(), some, sizeof some, MSG_PEEK), 0);
  content = random_bytes(100 * 1024, 13);
  write_file(site_->root / "html/kept.new", content);
  fs::rename(site_->root / "html/kept.new", file);
  expect_everywhere(200, content);
  const auto rest = body(slow);
  EXPECT_EQ(rest.first, 200);
  EXPECT_TRUE(rest.second == old_content) << "the reply under way did not end with the file it began";

  fs::remove(file);
  fs::create_symlink("../config/config.ini", file);
  expect_everywhere(404, "");
  fs::remove(file);
  expect_everywhere(404, "");
}

TEST_F(page_server_test, head_sends_headers_only) {
  client_t client(port());
  ASSERT_TRUE(client.send("HEAD /html/index.html HTTP/1.1\r\n" + page::testing::host(port()) + "\r\n"));
  const auto head = client.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), std::to_string(site_->index.size()));
  // Had the HEAD answer carried a body, this response would start inside it.
  ASSERT_TRUE(client.send(get(port(), "/mid.bin")));
  const auto next = client.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, site_->mid);
}

TEST_F(page_server_test, pipelined_requests_answered_in_order_on_one_connection) {
  client_t client(port());
  ASSERT_TRUE(client.send(get(port(), "/html/index.html") + get(port(), "/nothing") + get(port(), "/big.bin") + get(port(), "/html/../x") +
                          "HEAD /mid.bin HTTP/1.1\r\n" + page::testing::host(port()) + "\r\n" +
                          "POST /html/index.html HTTP/1.1\r\n" + page::testing::host(port()) +
                          "Content-Length: 5\r\n\r\nhello" +
                          get(port(), "/mid.bin")));
  const std::vector<int> statuses = {200, 404, 200, 400, 200, 405, 200};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(i);
    const auto response = client.read_response(i == 4);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, statuses[i]);
    if (i == 2) {
      EXPECT_EQ(response->body, site_->big);
    }
    if (i == 6) {
      EXPECT_EQ(response->body, site_->mid);
    }
  }
  EXPECT_FALSE(client.peer_closed_now());
}

// Once files are old enough to be kept in memory, the answers are the same
// as from disk: heads, bodies, HEAD's length, order on one connection.
TEST_F(page_server_test, files_kept_in_memory_answer_as_files_on_disk) {
  struct stat st {};
  ASSERT_EQ(::stat((site_->root / "mid.bin").c_str(), &st), 0);
  const auto settled = [&] {
    return ::time(nullptr) > st.st_ctim.tv_sec + page::file_cache_t::settle_seconds;
  };
  for (int i = 0; i < 200 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(settled());
  for (int round = 0; round < 3; ++round) {  // the first reads and keeps, the others answer from memory
    SCOPED_TRACE(round);
    client_t client(port());
    ASSERT_TRUE(client.send(get(port(), "/html/index.html") + "HEAD /mid.bin HTTP/1.1\r\n" +
                            page::testing::host(port()) + "\r\n" + get(port(), "/mid.bin") +
                            get(port(), "/html/index.html")));
    const std::vector<std::string> bodies = {site_->index, "", site_->mid, site_->index};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const auto response = client.read_response(i == 1);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, bodies[i]);
      EXPECT_EQ(response->header("content-length"), std::to_string(i == 1 ? site_->mid.size() : bodies[i].size()));
    }
    EXPECT_FALSE(client.peer_closed_now());
  }
}

TEST_F(page_server_test, clients_leaving_mid_reply_do_not_hurt_the_server) {
  for (int i = 0; i < 20; ++i) {
    client_t leaving(port());
    ASSERT_TRUE(leaving.send(get(port(), "/big.bin") + get(port(), "/big.bin")));
    char some[1024];
    ASSERT_GT(::recv(leaving.fd(), some, sizeof some, 0), 0);
    // Unread data makes close send a reset; the server is mid-sendfile.
  }
  const auto response = fetch(get(port(), "/big.bin"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, site_->big);
}

TEST_F(page_server_test, connection_close_and_http10_end_the_connection) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {get(port(), "/html/index.html", "Connection: close\r\n"), true},
      {"GET /html/index.html HTTP/1.0\r\n\r\n", true},
      {"GET /big.bin HTTP/1.0\r\n\r\n", true},
      {"GET /html/index.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {get(port(), "/html/index.html", "Connection: keep-alive, Upgrade\r\n"), false},
  };
  for (const auto& [request, closes] : cases) {
    SCOPED_TRACE(request);
    client_t client(port());
    ASSERT_TRUE(client.send(request));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    if (closes) {
      EXPECT_TRUE(client.closed_by_peer());
    } else {
      ASSERT_TRUE(client.send(get(port(), "/html/index.html")));
      const auto again = client.read_response();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, site_->index);
    }
  }
}

TEST_F(page_server_test, malformed_requests_get_400_and_close) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /html/index.html\r\n\r\n", 400},
      {"GET  /html/index.html HTTP/1.1\r\n\r\n", 400},
      {"GET /html/index.html HTTP/1.1 extra\r\n\r\n", 400},
      {"GET /html/index.html HTTX/1.1\r\n\r\n", 400},
      {"G(T /html/index.html HTTP/1.1\r\n\r\n", 400},
      {std::string("GET /html/\x01index.html HTTP/1.1\r\n\r\n"), 400},
      {"GET /html/index.html HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET /html/index.html HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"GET /html/index.html HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400},
      {with_nul("GET /html/index.html HTTP/1.1\r\nX: a", "b\r\n\r\n"), 400},
      {"GET /html/index.html HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      {"GET /html/index.html HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
      {"GET /html/index.html HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET /html/index.html HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"GET /html/index.html HTTP/2.0\r\n\r\n", 505},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    client_t client(port());
    ASSERT_TRUE(client.send(request));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->header("connection"), "close");
    EXPECT_TRUE(client.closed_by_peer());
  }
}

TEST_F(page_server_test, over_long_heads_get_431_and_bodies_413_then_close) {
  // Lines of n bytes in all, their CR LF included.
  const auto line = [](std::size_t n) { return "X-Fill: " + std::string(n - 10, 'a') + "\r\n"; };
  std::string many_lines;
  for (int i = 0; i < 17; ++i) many_lines += line(1000);
  const std::vector<std::pair<std::string, int>> cases = {
      {get(port(), "/html/index.html", line(10 * 1024 * 1024)), 431},
      {get(port(), "/html/index.html", line(8 * 1024 + 2)), 431},  // 8193 bytes before its LF
      {get(port(), "/html/" + std::string(8 * 1024, 'p')), 431},  // the request line
      {get(port(), "/html/index.html", many_lines), 431},        // the head past 16 KiB
      {get(port(), "/html/index.html", "Content-Length: 10485761\r\n"), 413},
      {get(port(), "/html/index.html", "Content-Length: 99999999999999999999999\r\n"), 400},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 80));
    client_t client(port());
    client.send(request);  // the server may stop reading before all of it
    const auto response = client.read_response();
    // A reset after 10 MiB the server did not want may overtake its answer.
    if (response || request.size() < 1024 * 1024) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, status);
      EXPECT_EQ(response->header("connection"), "close");
    }
    EXPECT_TRUE(client.closed_by_peer());
  }
  // Heads up to the limits are fine: a line of 8 KiB before its LF, and a
  // head of 16 KiB.
  const std::string at_line_limit = line(8 * 1024 + 1);
  std::string head = get(port(), "/html/index.html", at_line_limit);
  head.insert(head.size() - 2, line(16 * 1024 - head.size()));
  ASSERT_EQ(head.size(), 16u * 1024);
  for (const std::string& request : {get(port(), "/html/index.html", at_line_limit), head}) {
    const auto ok = fetch(request);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
  }
}

TEST_F(page_server_test, thousands_of_open_connections_do_not_block_new_ones) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Each connection costs a descriptor here and one in the server.
  const std::size_t count = std::min<std::size_t>(3000, (limit.rlim_cur - 200) / 2);

  std::vector<client_t> idle;
  idle.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    client_t c;
    ASSERT_EQ(c.connect(port()), 0) << i;
    if (i % 2 == 1) c.send("GET /html/index.html HTTP/1.1\r\nX-Partial: ");  // never finished
    idle.push_back(std::move(c));
  }
  for (int i = 0; i < 3; ++i) {
    const auto response = fetch(get(port(), "/html/index.html"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
}

// Resident memory of this process, bytes; `peak` for the high-water mark.
std::size_t resident_bytes(bool peak = false) {
  std::ifstream in("/proc/self/status");
  const std::string key = peak ? "VmHWM:" : "VmRSS:";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Connections that send a long head a piece at a time cost the server at
// most the head limit each: thousands of them hold tens of MiB, not GiB, and
// the server keeps answering meanwhile.
TEST(page_server_load, thousands_of_trickled_long_heads_keep_memory_bounded) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Each connection costs a descriptor here and one in the server.
  const std::size_t count = std::min<std::size_t>(2000, (limit.rlim_cur - 200) / 2);
  ASSERT_GE(count, 1000u) << "too few descriptors";
  constexpr std::size_t piece_size = 4 * 1024;
  constexpr int pieces = 32;  // 128 KiB a head, well past the limit
  const std::string piece = "X-Fill: " + std::string(piece_size - 10, 'a') + "\r\n";

  site_t site;
  running_server_t running(site.root);
  ASSERT_NE(running.port, 0);
  // Measure from here: the peak is reset where the kernel allows it.
  const bool peak_reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
  const std::size_t before = resident_bytes();
  std::size_t highest = before;

  std::vector<client_t> clients(count);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(clients[i].connect(running.port), 0) << i;
    ASSERT_TRUE(clients[i].send("GET /html/index.html HTTP/1.1\r\n" + page::testing::host(running.port)));
  }
  std::size_t cut = 0;
  for (int round = 0; round < pieces; ++round) {
    for (client_t& c : clients) {
      if (c.is_open() && !c.send(piece)) c.close();  // answered 431 and closed
    }
    highest = std::max(highest, resident_bytes());
    if (round % 8 == 7) {
      const auto page = [&] {
        client_t other(running.port);
        other.send(get(running.port, "/html/index.html"));
        return other.read_response();
      }();
      ASSERT_TRUE(page) << "round " << round;
      EXPECT_EQ(page->status, 200);
    }
  }
  for (client_t& c : clients) {
    if (!c.is_open()) {
      ++cut;
      continue;
    }
    const auto response = c.read_response();
    if (response) {
      EXPECT_EQ(response->status, 431);
    }
    EXPECT_TRUE(c.closed_by_peer());
  }
  if (peak_reset) highest = std::max(highest, resident_bytes(true));
  const std::size_t growth = highest > before ? highest - before : 0;
  std::printf("%zu connections, %zu KiB sent each: resident memory grew by %zu KiB at most (%zu cut while sending)\n",
              count, piece_size * pieces / 1024, growth / 1024, cut);
  // About 24 KiB a connection in practice (a 16 KiB buffer and what the
  // allocator keeps); without a limit each would hold its 128 KiB head and more.
  EXPECT_LT(growth, count * 48 * 1024);
}

TEST(page_server_timeouts, idle_and_slow_clients_are_closed_without_stalling_others) {
  site_t site;
  page::server_options_t options;
  const std::uint16_t port = test_port();
  options.endpoints.emplace_back("127.0.0.1", std::to_string(port));
  options.static_dir = site.root.string();
  options.keep_alive_timeout = 1;
  options.thread_count = 1;  // one thread: a stalled connection would block the rest
  page::server_t server(options);
  std::thread thread([&] { server.run(); });
  ASSERT_TRUE(page::testing::wait_for_listener(port));

  // Idle after a request, and idle from the start.
  client_t after_request(port);
  ASSERT_TRUE(after_request.send(get(port, "/html/index.html")));
  ASSERT_TRUE(after_request.read_response());
  client_t silent(port);

  // A client that trickles header lines forever.
  client_t slow(port);
  ASSERT_TRUE(slow.send("GET /html/index.html HTTP/1.1\r\n"));
  bool slow_cut = false;
  for (int i = 0; i < 100 && !slow_cut; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slow_cut = !slow.send("X-More: 1\r\n") || slow.peer_closed_now();
    // Meanwhile everyone else is served.
    if (i % 10 == 0) {
      client_t other(port);
      ASSERT_TRUE(other.send(get(port, "/html/index.html")));
      const auto response = other.read_response();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200);
    }
  }
  EXPECT_TRUE(slow_cut);
  EXPECT_TRUE(after_request.closed_by_peer());
  EXPECT_TRUE(silent.closed_by_peer());

  // A client that never reads a large file is cut as well; larger than what
  // the socket buffers of both ends can hold.
  write_file(site.root / "huge.bin", std::string(32 * 1024 * 1024, 'h'));
  client_t stuck;
  ASSERT_EQ(stuck.connect(port, "127.0.0.1", 4096), 0);
  ASSERT_TRUE(stuck.send(get(port, "/huge.bin")));
  client_t probe(port);
  ASSERT_TRUE(probe.send(get(port, "/html/index.html")));
  ASSERT_TRUE(probe.read_response());
  EXPECT_TRUE(stuck.wait_hangup());
  EXPECT_FALSE(stuck.read_response());

  server.stop();
  thread.join();
}

// Whether the server's side of every connection to `port` is closed: no
// socket on that local port is left established or waiting for its close.
bool server_side_closed(std::uint16_t port) {
  const std::uint8_t established = netdiag::table_state(1), close_wait = netdiag::table_state(8);
  for (const auto& row : netdiag::parse_proc_net(netdiag::read_proc_file("/proc/net/tcp"), false)) {
    if (row.local_port == port && (row.state == established || row.state == close_wait)) return false;
  }
  return true;
}

TEST(page_server_timeouts, running_out_of_descriptors_is_survived) {
  site_t site;
  std::mutex mutex;
  std::vector<std::string> errors;
  page::server_options_t options;
  const std::uint16_t port = test_port();
  options.endpoints.emplace_back("127.0.0.1", std::to_string(port));
  options.static_dir = site.root.string();
  options.keep_alive_timeout = 1;
  options.on_error = [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(message);
  };
  page::server_t server(options);
  std::thread thread([&] { server.run(); });
  ASSERT_TRUE(page::testing::wait_for_listener(port));
  // The probe's connection must be gone on the server's side too: closing it
  // later would free a descriptor in the middle of the shortage, and the
  // request would be taken while no file can be opened.
  bool probe_closed = false;
  for (int i = 0; i < 1000 && !(probe_closed = server_side_closed(port)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(probe_closed);

  // Client sockets first, then every descriptor left taken, then connect:
  // the kernel completes the connections into the backlog, and the server has
  // no descriptor to accept them with.
  // A low limit keeps the filling short.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, static_cast<rlim_t>(highest) + 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<client_t> clients(30);
  for (client_t& c : clients) ASSERT_TRUE(c.open());
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  for (client_t& c : clients) ASSERT_EQ(c.connect_opened(port), 0);
  ASSERT_TRUE(clients.front().send(get(port, "/html/index.html")));
  const auto shortage_seen = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !errors.empty();
  };
  for (int i = 0; i < 3000 && !shortage_seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  const auto late = clients.front().read_response();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("accept failed"), std::string::npos) << errors.front();
  }
  server.stop();
  thread.join();
}

TEST(page_server_lifecycle, start_logs_stop_is_safe_and_no_port_is_reported) {
  site_t site;
  std::vector<std::string> lines;
  std::mutex mutex;
  auto log = [&](logger::level_t level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::string(logger::level_name(level)) + " " + message);
  };
  task::timing_task_t* no_timing = nullptr;
  page_server_t server(log, site.root.string(), no_timing);
  server.stop();  // never started: nothing happens
  server.start();  // nothing opened: returns at once

  const std::uint16_t port = server.open(test_port());
  ASSERT_NE(port, 0);
  // Listening from open() on, before start: nobody else can take the port.
  EXPECT_TRUE(is_port_listening(port));
  std::thread thread([&] { server.start(); });
  client_t client(port);
  ASSERT_TRUE(client.send(get(port, "/html/index.html")));
  ASSERT_TRUE(client.read_response());
  server.stop();
  thread.join();
  server.stop();  // already returned: nothing happens
  EXPECT_FALSE(is_port_listening(port));

  // Destroyed while serving, without stop: the object waits for start to end.
  auto doomed = std::make_unique<page_server_t>(log, site.root.string(), no_timing);
  ASSERT_EQ(doomed->open(port), port);
  std::thread doomed_thread([raw = doomed.get()] { raw->start(); });
  // The port listens from open() on: wait for start itself to be under way.
  const auto serving = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(lines.begin(), lines.end(), "info start local server...") == 2;
  };
  for (int i = 0; i < 1000 && !serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(serving());
  doomed.reset();
  EXPECT_FALSE(is_port_listening(port));
  doomed_thread.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "error local server has no port to serve");
    EXPECT_EQ(lines[1], "info local server listens on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(lines[2], "info start timing task...");
    EXPECT_EQ(lines[3], "info start local server...");
  }

  // No port left to take: open reports it and start serves nothing.
  page_server_t last(log, site.root.string(), no_timing);
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(65535);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(holder);
    GTEST_SKIP() << "port 65535 is taken";
  }
  EXPECT_EQ(last.open(65535), 0);
  last.start();
  ::close(holder);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("error ", 0), 0u) << lines[lines.size() - 2];
  EXPECT_NE(lines[lines.size() - 2].find("65535"), std::string::npos);
  EXPECT_EQ(lines.back(), "error local server has no port to serve");
}

// The port is bound before anyone is told of it: a squatter's socket, bound
// without listening (so the listening tables show nothing) or listening on
// the loopback address, is passed over, and the port taken is one the
// squatter can no longer listen on.
TEST(page_server_lifecycle, open_takes_the_first_port_it_can_bind_and_listen_on) {
  site_t site;
  const std::uint16_t first = test_port(4);
  std::vector<int> squatters;
  const auto squat = [&](std::uint16_t port, bool reuse, bool listen) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
    if (listen) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    squatters.push_back(fd);
    return fd;
  };
  squat(first, false, false);
  squat(first + 1, false, true);
  const int late = squat(first + 2, true, false);  // binds along with a reusing socket
  ASSERT_FALSE(is_port_listening(first));

  running_server_t running(site.root, first);
  ASSERT_EQ(running.port, first + 2) << (running.lines.empty() ? "" : running.lines.back().second);
  // The squatter sharing the bind can no longer listen: the port is ours.
  EXPECT_NE(::listen(late, 16), 0);
  client_t client(running.port);
  ASSERT_TRUE(client.send(get(running.port, "/html/index.html")));
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, site.index);
  for (int fd : squatters) ::close(fd);
}

TEST(page_server_lifecycle, client_server_logs_to_local_svr_and_serves_the_installation_folder) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::uint16_t port = test_port();
  fs::path log_file;
  {
    page_server_t server;
    log_file = logger::sink::daily_file_path(module_dir(), "local_svr", std::chrono::system_clock::now());
    ASSERT_EQ(server.open(port), port);
    std::thread thread([&] { server.start(); });
    ASSERT_TRUE(page::testing::wait_for_listener(port));
    client_t client(port);
    ASSERT_TRUE(client.send("HEAD /" + exe.filename().string() + " HTTP/1.1\r\n" + page::testing::host(port) + "\r\n"));
    const auto response = client.read_response(true);
    server.stop();
    thread.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("content-length"), std::to_string(fs::file_size(exe)));
  }
  // The log is complete once the server and its logger are gone.
  std::ifstream in(log_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[info] start timing task..."), std::string::npos) << log_file;
  EXPECT_NE(text.find("[info] start local server..."), std::string::npos);
}

TEST(page_server_lifecycle, listens_on_loopback_only) {
  site_t site;
  running_server_t running(site.root);
  ASSERT_TRUE(page::testing::wait_for_listener(running.port));
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) == 0) continue;
    SCOPED_TRACE(text);
    client_t client;
    EXPECT_EQ(client.connect(running.port, text), ECONNREFUSED);
    ++tried;
  }
  ::freeifaddrs(list);
  if (tried == 0) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
}

}  // namespace
}  // namespace morvel

// The cache alone: what it keeps, what a change of the file's identity or
// times makes it forget, files too fresh to trust their times, and its bounds.
TEST(file_cache, keeps_settled_files_and_forgets_changed_ones) {
  morvel::page::file_cache_limits_t limits;
  limits.max_entries = 8;
  morvel::page::file_cache_t cache(limits);
  struct stat was {};
  was.st_dev = 1;
  was.st_ino = 2;
  was.st_size = 5;
  was.st_mtim = {1000, 5};
  was.st_ctim = {1000, 7};
  const struct timespec later{1000 + morvel::page::file_cache_t::settle_seconds, 0};
  const struct timespec same_tick{1000, 9};
  const auto content = [&](const std::string& name, const struct stat& now) { return cache.find(name, now).content; };

  cache.keep("fresh.txt", was, "fresh", same_tick);
  EXPECT_EQ(content("fresh.txt", was), nullptr);  // changed just now: its times may not move

  cache.keep("a.txt", was, "hello", later);
  ASSERT_NE(content("a.txt", was), nullptr);
  EXPECT_EQ(*content("a.txt", was), "hello");
  EXPECT_EQ(cache.find("a.txt", was).file, nullptr);
  EXPECT_EQ(content("b.txt", was), nullptr);

  const auto changed = [&](auto edit) {
    struct stat now = was;
    edit(now);
    return content("a.txt", now) == nullptr;
  };
  EXPECT_TRUE(changed([](struct stat& s) { s.st_ino = 3; }));
  EXPECT_TRUE(changed([](struct stat& s) { s.st_dev = 9; }));
  EXPECT_TRUE(changed([](struct stat& s) { s.st_size = 6; }));
  EXPECT_TRUE(changed([](struct stat& s) { s.st_mtim.tv_nsec = 6; }));
  EXPECT_TRUE(changed([](struct stat& s) { s.st_ctim.tv_sec = 1001; }));

  cache.keep("short.txt", was, "four", later);  // the read did not match the stat
  EXPECT_EQ(content("short.txt", was), nullptr);
  struct stat big = was;
  big.st_size = morvel::page::file_cache_t::max_file + 1;
  cache.keep("big.txt", big, std::string(big.st_size, 'x'), later);
  EXPECT_EQ(content("big.txt", big), nullptr);

  // Past its bounds it starts again rather than grow.
  for (std::size_t i = 0; i <= limits.max_entries; ++i) cache.keep("f" + std::to_string(i), was, "hello", later);
  EXPECT_EQ(content("a.txt", was), nullptr);
  EXPECT_NE(content("f" + std::to_string(limits.max_entries), was), nullptr);
}

// Larger files stay open while the path shows them unchanged; a bounded
// number of descriptors is kept, and an entry let go stays usable by a reply
// still sending from it.
TEST(file_cache, keeps_larger_files_open_within_bounds) {
  namespace fs = std::filesystem;
  using morvel::testing::write_file;
  const fs::path dir = fs::temp_directory_path() / ("file_cache_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  write_file(dir / "a.bin", std::string(100 * 1024, 'a'));
  write_file(dir / "b.bin", std::string(100 * 1024, 'b'));
  const int root_fd = morvel::page::file_source_t::open_folder(dir);
  ASSERT_GE(root_fd, 0);
  const auto open = [&](const std::string& name) {
    auto file = std::make_shared<morvel::page::file_source_t>();
    EXPECT_TRUE(file->open_beneath(dir, root_fd, name));
    return std::shared_ptr<const morvel::page::file_source_t>(std::move(file));
  };
  morvel::page::file_cache_limits_t limits;
  limits.max_open = 1;
  morvel::page::file_cache_t cache(limits);

  auto a = open("a.bin");
  const struct stat a_was = a->status();
  cache.keep_open("a.bin", a);
  EXPECT_EQ(cache.find("a.bin", a_was).file, a);
  EXPECT_EQ(cache.find("a.bin", a_was).content, nullptr);
  struct stat touched = a_was;
  touched.st_mtim.tv_sec += 1;
  EXPECT_EQ(cache.find("a.bin", touched).file, nullptr);

  struct stat small_was {};
  small_was.st_size = 5;
  cache.keep("small.txt", small_was, "small", {1000, 0});
  cache.keep_open("b.bin", open("b.bin"));  // one descriptor at most: a goes, the content stays
  EXPECT_EQ(cache.find("a.bin", a_was).file, nullptr);
  EXPECT_NE(cache.find("small.txt", small_was).content, nullptr);
  EXPECT_NE(cache.find("b.bin", open("b.bin")->status()).file, nullptr);
  char first = 0;
  EXPECT_EQ(a->read_at(&first, 1, 0), 1);  // still open for whoever holds it
  EXPECT_EQ(first, 'a');

  morvel::page::file_source_t::close_folder(root_fd);
  fs::remove_all(dir);
}
