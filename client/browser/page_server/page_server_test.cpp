// The page server against real sockets on loopback, serving a temporary folder.
#include "client/browser/page_server/page_server.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "client/browser/page_server/port_probe.h"
#include "client/browser/page_server/server.h"
#include "client/browser/page_server/test_client.h"
#include "client/netdiag/conn_table.h"
#include "common/config/paths.h"
#include "common/log/per_day_file.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using page::testing::client_t;
using page::testing::get;
using page::testing::response_t;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string with_nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

// A port nobody listens on and nothing else holds, below the kernel's range
// for outgoing connections (the tests' own connections take ports there).
std::uint16_t test_port() {
  auto port = static_cast<std::uint16_t>(20000 + (::getpid() * 7) % 10000);
  for (;; ++port) {
    port = first_free_port(port);
    if (page::testing::bindable(AF_INET, port)) return port;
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
        port(chosen),
        thread([this] { server.start(std::to_string(port)); }) {}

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
      {"http://127.0.0.1:1/html/index.html", 200, site_->index},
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
    const auto response = fetch(get(c.target));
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
    const auto response = fetch(get("/html/" + name));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("content-type").substr(0, type.size()), type);
  }
}

TEST_F(page_server_test, head_sends_headers_only) {
  client_t client(port());
  ASSERT_TRUE(client.send("HEAD /html/index.html HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto head = client.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), std::to_string(site_->index.size()));
  // Had the HEAD answer carried a body, this response would start inside it.
  ASSERT_TRUE(client.send(get("/mid.bin")));
  const auto next = client.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, site_->mid);
}

TEST_F(page_server_test, pipelined_requests_answered_in_order_on_one_connection) {
  client_t client(port());
  ASSERT_TRUE(client.send(get("/html/index.html") + get("/nothing") + get("/big.bin") + get("/html/../x") +
                          "HEAD /mid.bin HTTP/1.1\r\n\r\n" +
                          "POST /html/index.html HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" +
                          get("/mid.bin")));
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

TEST_F(page_server_test, clients_leaving_mid_reply_do_not_hurt_the_server) {
  for (int i = 0; i < 20; ++i) {
    client_t leaving(port());
    ASSERT_TRUE(leaving.send(get("/big.bin") + get("/big.bin")));
    char some[1024];
    ASSERT_GT(::recv(leaving.fd(), some, sizeof some, 0), 0);
    // Unread data makes close send a reset; the server is mid-sendfile.
  }
  const auto response = fetch(get("/big.bin"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, site_->big);
}

TEST_F(page_server_test, connection_close_and_http10_end_the_connection) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {get("/html/index.html", "Connection: close\r\n"), true},
      {"GET /html/index.html HTTP/1.0\r\n\r\n", true},
      {"GET /big.bin HTTP/1.0\r\n\r\n", true},
      {"GET /html/index.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {get("/html/index.html", "Connection: keep-alive, Upgrade\r\n"), false},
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
      ASSERT_TRUE(client.send(get("/html/index.html")));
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

TEST_F(page_server_test, over_long_requests_get_413_and_close) {
  const std::string huge_header = "X-Fill: " + std::string(10 * 1024 * 1024 + 10, 'a') + "\r\n";
  const std::vector<std::string> cases = {
      get("/html/index.html", huge_header),
      get("/html/index.html", "Content-Length: 10485761\r\n"),
      get("/html/index.html", "Content-Length: 99999999999999999999999\r\n"),
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request.substr(0, 80));
    client_t client(port());
    client.send(request);  // the server may stop reading before all of it
    const auto response = client.read_response();
    if (response) {
      EXPECT_TRUE(response->status == 413 || response->status == 400) << response->status;
      EXPECT_EQ(response->header("connection"), "close");
    }
    EXPECT_TRUE(client.closed_by_peer());
  }
  // A large request within the limit is still fine.
  const auto ok = fetch(get("/html/index.html", "X-Fill: " + std::string(1024 * 1024, 'b') + "\r\n"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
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
    const auto response = fetch(get("/html/index.html"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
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
  ASSERT_TRUE(after_request.send(get("/html/index.html")));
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
      ASSERT_TRUE(other.send(get("/html/index.html")));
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
  ASSERT_TRUE(stuck.send(get("/huge.bin")));
  client_t probe(port);
  ASSERT_TRUE(probe.send(get("/html/index.html")));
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
  ASSERT_TRUE(clients.front().send(get("/html/index.html")));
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

TEST(page_server_lifecycle, start_logs_stop_is_safe_and_busy_port_is_reported) {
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

  const std::uint16_t port = test_port();
  std::thread thread([&] { server.start(std::to_string(port)); });
  ASSERT_TRUE(page::testing::wait_for_listener(port));
  EXPECT_TRUE(page_server_t::is_port_listening(port));
  server.stop();
  thread.join();
  server.stop();  // already returned: nothing happens
  EXPECT_FALSE(page_server_t::is_port_listening(port));

  // Destroyed while serving, without stop: the object waits for start to end.
  auto doomed = std::make_unique<page_server_t>(log, site.root.string(), no_timing);
  std::thread doomed_thread([raw = doomed.get(), port] { raw->start(std::to_string(port)); });
  ASSERT_TRUE(page::testing::wait_for_listener(port));
  doomed.reset();
  EXPECT_FALSE(page_server_t::is_port_listening(port));
  doomed_thread.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "info start timing task...");
    EXPECT_EQ(lines[1], "info start local server...");
  }

  // Someone else holds the port: start reports it and returns.
  page::server_options_t other;
  other.endpoints.emplace_back("127.0.0.1", std::to_string(port));
  other.static_dir = site.root.string();
  page::server_t holder(other);
  std::thread holder_thread([&] { holder.run(); });
  ASSERT_TRUE(page::testing::wait_for_listener(port));
  server.start(std::to_string(port));
  holder.stop();
  holder_thread.join();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("error ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(std::to_string(port)), std::string::npos);
}

TEST(page_server_lifecycle, client_server_logs_to_local_svr_and_serves_the_installation_folder) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::uint16_t port = test_port();
  fs::path log_file;
  {
    page_server_t server;
    log_file = logger::sink::daily_file_path(module_dir(), "local_svr", std::chrono::system_clock::now());
    std::thread thread([&] { server.start(std::to_string(port)); });
    ASSERT_TRUE(page::testing::wait_for_listener(port));
    client_t client(port);
    ASSERT_TRUE(client.send("HEAD /" + exe.filename().string() + " HTTP/1.1\r\n\r\n"));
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
