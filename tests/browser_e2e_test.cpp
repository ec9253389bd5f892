// Real pages in real views under a real window manager: page calls through
// ExcuteCpp and their replies, trusted and untrusted frames, RegisterBrowser,
// the window interface, to_browser between windows, popups, history, load
// errors, F5 and dragging.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "client/browser/browser_linux.h"
#include "client/browser/event_handler.h"
#include "client/browser/osr_window.h"
#include "client/browser/page_push.h"
#include "client/browser/web.h"
#include "client/browser/web_dlg.h"
#include "client/browser/window_interface.h"
#include "common/config/ini.h"
#include "tests/support/loopback_server.h"

namespace {

using namespace morvel::cef;
using morvel::rect_t;
using morvel::window_handle_t;
namespace fs = std::filesystem;

// A reply no naive script quoting survives.
const std::string tricky = "it's\nline \"q\" \\ \xE4\xB8\xAD \xE2\x80\xA8 end\\";

const char* page_head = R"(<!doctype html><meta charset="utf-8"><script>
function report(t) { ExcuteCpp('report', String(t), ''); }
</script>)";

struct load_error_t {
  int code;
  std::string wnd_id, text, url;
};

struct env_t {
  fs::path dir;
  // The other origin lives on another host name: the views send nothing to
  // an unlisted port of the trusted host.
  orbin_test::loopback_server_t trusted, other{"localhost"};
  // Stands for the streaming link: a loopback port no page may reach.
  orbin_test::loopback_server_t link{"localhost"};
  std::unique_ptr<web_t> web;
  std::unique_ptr<page_push_t> push;
  std::mutex mutex;
  std::vector<std::string> reports;
  std::vector<load_error_t> load_errors;
  std::vector<page_load_t> loaded;
  std::vector<std::string> log;

  fs::path ini() const { return dir / "config" / "config.ini"; }
};
env_t* env = nullptr;

void set_config(const std::string& key, const std::string& value) {
  ASSERT_TRUE(morvel::ini_write_file(env->ini(), "web", key, value));
}

// Runs the main loop until the condition holds; false if it never does.
template <typename F>
bool pump_until(F&& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
}

bool has_report(const std::string& text) {
  std::lock_guard lock(env->mutex);
  return std::find(env->reports.begin(), env->reports.end(), text) != env->reports.end();
}

std::size_t count_reports(const std::string& text) {
  std::lock_guard lock(env->mutex);
  return std::count(env->reports.begin(), env->reports.end(), text);
}

bool wait_report(const std::string& text) { return pump_until([&] { return has_report(text); }); }

bool logged(const std::string& part) {
  std::lock_guard lock(env->mutex);
  return std::any_of(env->log.begin(), env->log.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Runs a shell command (xdotool, xwininfo) while the main loop keeps
// running, so the client answers the X events the command causes.
std::string run(const std::string& command) {
  std::string out;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, pipe)) out += buf;
      pclose(pipe);
    }
    done = true;
  });
  pump_until([&] { return done.load(); }, 60);
  worker.join();
  return out;
}

struct geometry_t {
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
};

geometry_t geometry(window_handle_t xid) {
  const std::string out = run("xwininfo -id " + std::to_string(xid));
  geometry_t g;
  const auto number = [&](const std::string& label) {
    const auto at = out.find(label);
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + label.size()));
  };
  g.x = number("Absolute upper-left X:");
  g.y = number("Absolute upper-left Y:");
  g.w = number("Width:");
  g.h = number("Height:");
  g.viewable = out.find("IsViewable") != std::string::npos;
  return g;
}

std::unique_ptr<CefWebDlg> open_dialog(const std::string& url, const std::string& wnd_id,
                                       rect_t rect = {100, 100, 900, 700}) {
  auto dlg = std::make_unique<CefWebDlg>(*env->web, url, nullptr, false, false);
  EXPECT_TRUE(dlg->create(rect, wnd_id, url, nullptr, nullptr));
  dlg->show_front();
  return dlg;
}

class browser_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(env->mutex);
    env->reports.clear();
    env->load_errors.clear();
    fs::remove(env->ini());
  }
};

TEST_F(browser_e2e, main_frame_call_gets_its_reply_intact) {
  env->trusted.add_page("/round.html", std::string(page_head) + R"(<script>
    function onEcho(t) { report('main:' + t); }
    ExcuteCpp('echo', 'hello', 'onEcho');
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/round.html"), "round");
  EXPECT_TRUE(wait_report("main:hello|" + tricky));
}

TEST_F(browser_e2e, trusted_iframe_calls_and_cross_origin_iframe_has_no_native_functions) {
  env->trusted.add_page("/child.html", std::string(page_head) + R"(<script>
    function onEcho(t) { report('iframe:' + t); }
    ExcuteCpp('echo', 'child', 'onEcho');
  </script>)");
  env->other.add_page("/untrusted.html", R"(<script>
    new Image().src = '/report?untrusted:' + typeof window.ExcuteCpp + ':' + typeof window.UIInt;
  </script>)");
  env->trusted.add_page("/frames.html", std::string(page_head) + "<iframe src=\"/child.html\"></iframe><iframe src=\"" +
                                            env->other.url("/untrusted.html") + "\"></iframe>");
  auto dlg = open_dialog(env->trusted.url("/frames.html"), "frames");
  EXPECT_TRUE(wait_report("iframe:child|" + tricky));
  EXPECT_TRUE(pump_until([] {
    const auto r = env->other.reports();
    return std::find(r.begin(), r.end(), "untrusted:undefined:undefined") != r.end();
  }));
}

// Each attacker page of the other origin tries the native functions of a
// trusted frame it can reach, reports to its own server what happened, then
// posts a message to a trusted frame, which answers with a native call. Calls
// from one web process reach the command thread in order, so once that answer
// is in, any call the attacker caused would be in too.
const char* attacker_head = R"(<!doctype html><script>
var results = [];
function attempt(name, f) {
  try { f(); results.push(name + ':called'); } catch (e) { results.push(name + ':blocked'); }
}
function beacon(name) { new Image().src = '/report?' + name + '=' + results.join(','); }
</script>)";

const char* listener_page = R"(<!doctype html><script>
window.addEventListener('message', function (e) { ExcuteCpp('report', 'after:' + e.data, ''); });
if (window.opener) window.opener.postMessage('ready', '*');
</script>listening)";

bool other_reported(const std::string& prefix) {
  const auto r = env->other.reports();
  return std::any_of(r.begin(), r.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

std::size_t pwned_reports() {
  std::lock_guard lock(env->mutex);
  return std::count_if(env->reports.begin(), env->reports.end(),
                       [](const std::string& t) { return t.rfind("pwned", 0) == 0; });
}

TEST_F(browser_e2e, untrusted_frames_cannot_call_through_trusted_ones) {
  set_config("wnd_pop", "on");
  env->trusted.add_page("/listener.html", listener_page);

  // Child -> parent and child -> sibling: the attacker joins once its trusted sibling has loaded.
  env->other.add_page("/attack-frames.html", std::string(attacker_head) + R"(<script>
    attempt('parent', function () { parent.ExcuteCpp('report', 'pwned:parent', ''); });
    attempt('parent-uiint', function () { parent.UIInt('{"op":"hide"}'); });
    attempt('sibling', function () { parent.frames[0].ExcuteCpp('report', 'pwned:sibling', ''); });
    beacon('frames');
    parent.postMessage('frames', '*');
  </script>)");
  env->trusted.add_page("/victim.html", std::string(page_head) + R"(<script>
    window.addEventListener('message', function (e) { ExcuteCpp('report', 'after:' + e.data, ''); });
  </script><iframe src="/listener.html" onload="
    var f = document.createElement('iframe'); f.src = ')" + env->other.url("/attack-frames.html") + R"(';
    document.body.appendChild(f);"></iframe>)");
  auto victim = open_dialog(env->trusted.url("/victim.html"), "victim");

  // Parent -> child: an outside top page embeds a missing page-server page and a real one.
  env->other.add_page("/attack-top.html", std::string(attacker_head) +
                                              "<iframe src=\"" + env->trusted.url("/no-such-page") +
                                              "\"></iframe><iframe src=\"" + env->trusted.url("/listener.html") +
                                              R"("></iframe><script>
    window.onload = function () {
      attempt('child404', function () { frames[0].ExcuteCpp('report', 'pwned:child404', ''); });
      attempt('child', function () { frames[1].ExcuteCpp('report', 'pwned:child', ''); });
      attempt('child-uiint', function () { frames[1].UIInt('{"op":"hide"}'); });
      beacon('top');
      frames[1].postMessage('top', '*');
    };
  </script>)");
  auto top = open_dialog(env->other.url("/attack-top.html"), "attack_top");

  // Opener in both directions: a trusted page opens an outside one, and an outside page opens a trusted one.
  env->other.add_page("/attack-opener.html", std::string(attacker_head) + R"(<script>
    attempt('opener', function () { opener.ExcuteCpp('report', 'pwned:opener', ''); });
    beacon('opener');
    opener.postMessage('opener', '*');
  </script>)");
  env->trusted.add_page("/opener.html", std::string(page_head) + R"(<script>
    window.addEventListener('message', function (e) { ExcuteCpp('report', 'after:' + e.data, ''); });
    window.open(')" + env->other.url("/attack-opener.html") + R"(');
  </script>)");
  auto opener = open_dialog(env->trusted.url("/opener.html"), "opener");
  ASSERT_TRUE(wait_report("after:opener"));
  env->web->handler().close_browser("");

  env->other.add_page("/attack-opened.html", std::string(attacker_head) + R"(<script>
    var w = window.open(')" + env->trusted.url("/listener.html") + R"(');
    window.addEventListener('message', function () {
      attempt('opened', function () { w.ExcuteCpp('report', 'pwned:opened', ''); });
      beacon('opened');
      w.postMessage('opened', '*');
    });
  </script>)");
  auto opened = open_dialog(env->other.url("/attack-opened.html"), "attack_opened");

  for (const char* after : {"after:frames", "after:opened"}) EXPECT_TRUE(wait_report(after)) << after;
  // A trusted page framed by an outside one calls nothing either: the client
  // runs calls only for views whose main frame is trusted.
  EXPECT_TRUE(pump_until([] { return logged("page call from a view showing " + env->other.origin() + " dropped"); }));
  EXPECT_FALSE(has_report("after:top"));
  env->web->handler().close_browser("");
  EXPECT_EQ(pwned_reports(), 0u);
  for (const char* beacon : {"frames=parent:blocked,parent-uiint:blocked,sibling:blocked",
                             "top=child404:blocked,child:blocked,child-uiint:blocked", "opener=opener:blocked",
                             "opened=opened:blocked"}) {
    EXPECT_TRUE(other_reported(beacon)) << beacon;
  }
  // The trusted frames themselves still call.
  EXPECT_TRUE(env->web->excute_js("victim", "ExcuteCpp('report', 'victim still calls', '')"));
  EXPECT_TRUE(wait_report("victim still calls"));
}

// A page of another origin, framed in a trusted one, posts to the streaming
// link's port what would be packets there: fetch, XMLHttpRequest and
// WebSocket, from the page and from a worker, under each name of the
// loopback. Nothing reaches the port; the same requests to another loopback
// port do, so the page did send them.
TEST_F(browser_e2e, no_page_reaches_the_closed_port) {
  orbin_test::loopback_server_t other_port("localhost");
  const std::string attempts = R"(
    function attempts(port, tag) {
      var hosts = ['localhost', '127.0.0.1', '127.1', '0.0.0.0', '[::1]', 'a.localhost', 'localhost.',
                   '[::ffff:127.0.0.1]'];
      var tries = [];
      hosts.forEach(function (host, i) {
        var at = '//' + host + ':' + port + '/report?' + tag + '-';
        tries.push(fetch('http:' + at + 'fetch-' + i, {method: 'POST', mode: 'no-cors', body: 'gkp.'})
                       .catch(function () {}));
        tries.push(new Promise(function (done) {
          var x = new XMLHttpRequest();
          x.onloadend = done;
          try { x.open('POST', 'http:' + at + 'xhr-' + i); x.send('gkp.'); } catch (e) { done(); }
        }));
        tries.push(new Promise(function (done) {
          try { var w = new WebSocket('ws:' + at + 'ws-' + i); w.onerror = w.onclose = done; } catch (e) { done(); }
        }));
      });
      return Promise.all(tries);
    }
  )";
  const std::string ports = std::to_string(env->link.port()) + ", " + std::to_string(other_port.port());
  env->other.add_page("/link-attack.html", "<script>" + attempts + R"(
    function in_worker(port) {
      var code = attempts.toString() + 'attempts(' + port + ', "worker").then(function () { postMessage(1); });';
      var w = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
      return new Promise(function (done) { w.onmessage = done; w.onerror = done; });
    }
    Promise.all([)" + ports + R"(].map(function (p) { return Promise.all([attempts(p, 'page'), in_worker(p)]); }))
      .then(function () { new Image().src = '/report?link-attack-done'; });
  </script>)");
  env->trusted.add_page("/with-frame.html", std::string(page_head) + "<iframe src=\"" +
                                                env->other.url("/link-attack.html") + "\"></iframe>");
  auto dlg = open_dialog(env->trusted.url("/with-frame.html"), "link_attack");
  ASSERT_TRUE(pump_until([] { return other_reported("link-attack-done"); }, 60));

  const auto reached = [](const std::vector<std::string>& reports) {
    std::string all;
    for (const auto& r : reports) all += r + " ";
    return all;
  };
  EXPECT_TRUE(env->link.reports().empty()) << reached(env->link.reports());
  const auto others = other_port.reports();
  for (const char* sent : {"page-fetch-0", "page-xhr-0", "page-ws-0", "worker-fetch-0", "worker-ws-0"})
    EXPECT_NE(std::find(others.begin(), others.end(), sent), others.end()) << sent << " in " << reached(others);
  std::lock_guard lock(env->mutex);
  EXPECT_NE(std::find(env->log.begin(), env->log.end(), "loopback port " + std::to_string(env->link.port()) +
                                                            " closed to pages"),
            env->log.end());
}

// Reads a URL by fetch and by XMLHttpRequest; hands each outcome to done().
std::string reader_script(const std::string& url, const std::string& name) {
  return R"(<script>
    fetch(')" + url + R"(').then(function (r) { return r.text(); })
      .then(function (t) { done(')" + name + R"(-fetched:' + t); }, function () { done(')" + name + R"(-fetch blocked'); });
    (function () {
      var x = new XMLHttpRequest();
      x.open('GET', ')" + url + R"(');
      x.onload = function () { done(')" + name + R"(-xhr:' + x.responseText); };
      x.onerror = function () { done(')" + name + R"(-xhr blocked'); };
      x.send();
    })();
  </script>)";
}

TEST_F(browser_e2e, cross_origin_reads_reach_only_the_listed_servers) {
  // All served without any CORS header, as some of the service's servers
  // answer: one the operator lists, and another local service on the trusted
  // host at a port nobody lists, holding files like the installation's
  // private ones. The engine's allow-list names hosts, not ports.
  orbin_test::loopback_server_t listed, unlisted, unlisted_name("localhost");
  listed.add_page("/nocors/data.txt", "listed data");
  const char* private_files[] = {"/config/config.ini", "/config/local.data", "/config/local_data.dat",
                                 "/log/client.log", "/Dump/crash.dmp", "/nocors/secret.txt"};
  for (const char* path : private_files) unlisted.add_page(path, std::string("secret of ") + path, false);
  unlisted_name.add_page("/nocors/secret.txt", "secret");
  set_config("cors_origins", " http://listed.invalid , " + listed.origin());
  // A frame of a foreign origin inside the trusted page tries every one of
  // them and tells its own server what it read.
  std::string spy = "<script>function done(t) { new Image().src = '/report?' + encodeURIComponent(t); }</script>";
  for (const char* path : private_files) spy += reader_script(unlisted.url(path), std::string("spy") + path);
  spy += reader_script(unlisted_name.url("/nocors/secret.txt"), "spy-name");
  env->other.add_page("/spy.html", spy);
  env->trusted.add_page("/fetcher.html", std::string(page_head) + "<script>function done(t) { report(t); }</script>" +
                                             reader_script(listed.url("/nocors/data.txt"), "listed") +
                                             reader_script(unlisted.url("/nocors/secret.txt"), "unlisted") +
                                             reader_script(unlisted_name.url("/nocors/secret.txt"), "unlisted-name") +
                                             "<iframe src=\"" + env->other.url("/spy.html") + "\"></iframe>");
  auto dlg = open_dialog(env->trusted.url("/fetcher.html"), "fetcher");
  for (const char* seen : {"listed-fetched:listed data", "listed-xhr:listed data", "unlisted-fetch blocked",
                           "unlisted-xhr blocked", "unlisted-name-fetch blocked", "unlisted-name-xhr blocked"})
    EXPECT_TRUE(wait_report(seen)) << seen << "\n" << [] {
      std::lock_guard lock(env->mutex);
      std::string all;
      for (const auto& r : env->reports) all += r + "\n";
      return all;
    }();
  std::vector<std::string> blocked = {"spy-name-fetch blocked", "spy-name-xhr blocked"};
  for (const char* path : private_files)
    for (const char* how : {"-fetch blocked", "-xhr blocked"}) blocked.push_back(std::string("spy") + path + how);
  for (const auto& seen : blocked) {
    EXPECT_TRUE(pump_until([&] {
      const auto r = env->other.reports();
      return std::find(r.begin(), r.end(), seen) != r.end();
    })) << seen;
  }
  const auto spied = env->other.reports();
  EXPECT_EQ(std::count_if(spied.begin(), spied.end(), [](const std::string& t) { return t.find(":secret") != std::string::npos; }), 0);
  // Nothing reached the unlisted port, and the log names it once.
  EXPECT_TRUE(unlisted.reports().empty());
  std::lock_guard lock(env->mutex);
  EXPECT_EQ(std::count_if(env->log.begin(), env->log.end(),
                          [&](const std::string& line) { return line.find(unlisted.origin() + " dropped") != std::string::npos; }),
            1);
}

// The web processes' sandbox: namespaces of their own, no installation.
TEST_F(browser_e2e, web_processes_run_sandboxed_away_from_the_installation) {
  env->trusted.add_page("/sandboxed.html", std::string(page_head) + "<script>report('sandboxed page');</script>");
  auto dlg = open_dialog(env->trusted.url("/sandboxed.html"), "sandboxed");
  ASSERT_TRUE(wait_report("sandboxed page"));
  ASSERT_TRUE(fs::exists(env->ini().parent_path()));
  const auto ns = [](const std::string& pid, const char* kind) {
    std::error_code error;
    return fs::read_symlink("/proc/" + pid + "/ns/" + kind, error).string();
  };
  int web_processes = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "WebKitWebProces") continue;
    // Only ours: their parent is this process, or bubblewrap below it.
    const std::string self = std::to_string(getpid());
    std::string tree = pid;
    bool ours = false;
    for (int depth = 0; depth < 4 && !ours; ++depth) {
      std::ifstream st("/proc/" + tree + "/stat");
      std::string line((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
      const auto close = line.rfind(')');
      if (close == std::string::npos) break;
      std::istringstream rest(line.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      ours = ppid == self;
      tree = ppid;
    }
    if (!ours) continue;
    ++web_processes;
    EXPECT_NE(ns(pid, "mnt"), ns("self", "mnt")) << pid;
    // Bubblewrap started by root keeps the user namespace (and root's rights
    // inside the sandbox's own file system view); anyone else gets one.
    if (getuid() != 0) {
      EXPECT_NE(ns(pid, "user"), ns("self", "user")) << pid;
    }
    std::error_code error;
    EXPECT_FALSE(fs::exists("/proc/" + pid + "/root" + env->ini().parent_path().string(), error)) << pid;
    EXPECT_FALSE(fs::exists("/proc/" + pid + "/root" + env->ini().string(), error)) << pid;
  }
  EXPECT_GT(web_processes, 0);
}

TEST_F(browser_e2e, pushes_reach_only_a_trusted_page_of_the_named_window) {
  env->trusted.add_page("/named.html", std::string(page_head) +
                                           "<script>function to_browser(t) { report('got:' + t); } report('named ready');</script>");
  env->other.add_page("/usurper.html", R"(<script>
    window.to_browser = window.AppCallback = function (t) { window.got = (window.got || '') + t; };
    new Image().src = '/report?usurper ready';
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/named.html"), "pushed");
  ASSERT_TRUE(wait_report("named ready"));
  env->push->to_browser(R"({"wnd_id":"pushed","content":"one"})");
  ASSERT_TRUE(wait_report("got:one"));
  // A foreign page takes the window's place: what is meant for the window
  // no longer reaches it.
  env->web->handler().navigate("pushed", env->other.url("/usurper.html"));
  ASSERT_TRUE(pump_until([] { return other_reported("usurper ready"); }));
  env->push->to_browser(R"({"wnd_id":"pushed","content":"two"})");
  env->push->app_callback("pushed", {{"type", "three"}});
  // Asked on the same connection as the pushes, so after them.
  browser_ref_t browser = env->web->handler().find_browser("pushed");
  ASSERT_NE(browser, nullptr);
  env->web->main_thread().post([browser] {
    const char* probe = "new Image().src = '/report?after pushes:' + (window.got || 'nothing')";
    webkit_web_view_evaluate_javascript(browser->view, probe, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(pump_until([] { return other_reported("after pushes:"); }));
  EXPECT_TRUE(other_reported("after pushes:nothing"));
}

// The load end reported for this URL: (found, main frame, where it started).
struct reported_load_t {
  bool found = false, main_frame = false;
  std::string requested;
};

reported_load_t load_of(const std::string& url) {
  std::lock_guard lock(env->mutex);
  for (const auto& l : env->loaded)
    if (l.url == url) return {true, l.main_frame, l.requested};
  return {};
}

bool was_loaded(const std::string& url) { return load_of(url).found; }

TEST_F(browser_e2e, sub_frames_report_their_load_end_when_found) {
  env->trusted.add_page("/inner.html", "<p>inner</p>");
  env->trusted.add_page("/outer.html", std::string(page_head) +
                                           "<iframe src=\"/inner.html?a\"></iframe><iframe src=\"/no-such-inner\"></iframe>"
                                           "<iframe src=\"" + env->other.url("/inner.html?b") + "\"></iframe>");
  env->other.add_page("/inner.html", "<p>outside inner</p>");
  auto dlg = open_dialog(env->trusted.url("/outer.html"), "outer");
  EXPECT_TRUE(pump_until([] { return was_loaded(env->trusted.url("/outer.html")); }));
  EXPECT_TRUE(pump_until([] { return was_loaded(env->trusted.url("/inner.html?a")); }));
  EXPECT_TRUE(pump_until([] { return was_loaded(env->other.url("/inner.html?b")); }));
  EXPECT_FALSE(was_loaded(env->trusted.url("/no-such-inner")));
  // Only the main frame's load is a load of the view's page.
  EXPECT_TRUE(load_of(env->trusted.url("/outer.html")).main_frame);
  EXPECT_FALSE(load_of(env->trusted.url("/inner.html?a")).main_frame);
  EXPECT_FALSE(load_of(env->other.url("/inner.html?b")).main_frame);
}

TEST_F(browser_e2e, a_redirected_load_names_where_it_started) {
  env->trusted.add_redirect("/portal", "/portal/login.html?next=%2F");
  env->trusted.add_page("/portal/login.html", "<p>login</p>");
  auto dlg = open_dialog(env->trusted.url("/portal"), "portal");
  const std::string landed = env->trusted.url("/portal/login.html?next=%2F");
  ASSERT_TRUE(pump_until([&] { return was_loaded(landed); }));
  EXPECT_EQ(load_of(landed).requested, env->trusted.url("/portal"));
  EXPECT_TRUE(load_of(landed).main_frame);
  // A later load of the same view starts where it starts.
  env->web->handler().navigate("portal", env->trusted.url("/portal/login.html?again"));
  ASSERT_TRUE(pump_until([] { return was_loaded(env->trusted.url("/portal/login.html?again")); }));
  EXPECT_EQ(load_of(env->trusted.url("/portal/login.html?again")).requested,
            env->trusted.url("/portal/login.html?again"));
}

TEST_F(browser_e2e, reply_for_a_removed_iframe_is_dropped_and_the_page_goes_on) {
  // The iframe's call waits on the command thread while its parent removes it.
  env->trusted.add_page("/leaving.html", std::string(page_head) + R"(<script>
    function onSlow(t) { report('removed iframe ran its reply'); }
    ExcuteCpp('slow_echo', 'late', 'onSlow');
    parent.postMessage('remove me', '*');
  </script>)");
  env->trusted.add_page("/host.html", std::string(page_head) + R"(<script>
    function onAfter(t) { report('main:' + t); }
    window.addEventListener('message', function () {
      var f = document.getElementById('leaving');
      f.parentNode.removeChild(f);
      // Queued behind the slow call: its reply comes after the dropped one.
      ExcuteCpp('echo', 'after', 'onAfter');
    });
  </script><iframe id="leaving" src="/leaving.html"></iframe>)");
  auto dlg = open_dialog(env->trusted.url("/host.html"), "leaving");
  EXPECT_TRUE(wait_report("main:after|" + tricky));
  EXPECT_FALSE(has_report("removed iframe ran its reply"));
  // The view's web process is still there and still answers.
  EXPECT_TRUE(env->web->excute_js("leaving", "report('still alive')"));
  EXPECT_TRUE(wait_report("still alive"));
}

TEST_F(browser_e2e, replies_arrive_in_posting_order) {
  env->trusted.add_page("/order.html", std::string(page_head) + R"(<script>
    var got = [];
    function onSeq(t) { got.push(t.split('|')[0]); if (got.length == 50) report('order:' + got.join(',')); }
    for (var i = 0; i < 50; ++i) ExcuteCpp('echo', String(i), 'onSeq');
  </script>)");
  std::string expected = "order:";
  for (int i = 0; i < 50; ++i) expected += (i ? "," : "") + std::to_string(i);
  auto dlg = open_dialog(env->trusted.url("/order.html"), "order");
  EXPECT_TRUE(wait_report(expected));
}

// Calls made in one script run travel together and their replies come back
// together: in-place and command-thread replies, a push made by a command,
// whole-path texts and callbacks of every form keep the order of the calls.
TEST_F(browser_e2e, calls_replies_and_pushes_keep_their_order_in_a_burst) {
  env->trusted.add_page("/burst.html", std::string(page_head) + R"(<script>
    var got = [];
    function done() { if (got.length === 8) report('burst:' + JSON.stringify(got)); }
    function first(t) { return t.split('|')[0]; }
    function onR(t) { got.push(first(t)); done(); }
    let onLet = function (t) { got.push('let:' + first(t)); done(); };
    const obj = { fn: function (t) { got.push('dot:' + first(t)); done(); } };
    function onThrow(t) { got.push('throw:' + first(t)); throw new Error('a callback that fails'); }
    function pushed(t) { got.push('push:' + t); done(); }
    function t(x) { got.push('t:' + first(x)); done(); }
    ExcuteCpp('quick_echo', 'a', 'onR');
    ExcuteCpp('quick_echo', 'b', 'onLet');
    ExcuteCpp('push_then', 'c', 'onR');
    ExcuteCpp('quick_echo', 'd\0e', 'onR');
    ExcuteCpp('quick_echo', 'f', 'onThrow');
    ExcuteCpp('echo', '\uD800g', 'obj.fn');
    ExcuteCpp('quick_echo', 'h', 't');
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/burst.html"), "burst");
  EXPECT_TRUE(wait_report(R"(burst:["a","let:b","push:c","c","d\u0000e","throw:f","dot:)"
                          "\xEF\xBF\xBD"
                          R"(g","t:h"])"));
}

// A reply goes to what the callback's name means in the page that asked, not
// in the page the frame showed before.
TEST_F(browser_e2e, a_reply_after_navigation_reaches_the_new_pages_function) {
  env->trusted.add_page("/nav1.html", std::string(page_head) + R"(<script>
    function onNav(t) { report('first:' + t); location.href = '/nav2.html'; }
    ExcuteCpp('quick_echo', 'x', 'onNav');
  </script>)");
  env->trusted.add_page("/nav2.html", std::string(page_head) + R"(<script>
    function onNav(t) { report('second:' + t); }
    ExcuteCpp('quick_echo', 'y', 'onNav');
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/nav1.html"), "nav");
  EXPECT_TRUE(wait_report("first:x|" + tricky));
  EXPECT_TRUE(wait_report("second:y|" + tricky));
  EXPECT_FALSE(has_report("first:y|" + tricky));
}

TEST_F(browser_e2e, bad_calls_send_empty_texts_and_never_throw) {
  env->trusted.add_page("/bad.html", std::string(page_head) + R"(<script>
    var results = [];
    try { results.push(typeof ExcuteCpp(1, 2, 3)); } catch (e) { results.push('threw'); }
    try { results.push(typeof ExcuteCpp()); } catch (e) { results.push('threw'); }
    try { results.push(typeof UIInt('not json')); } catch (e) { results.push('threw'); }
    try { results.push(typeof UIInt('{"op":"set_rect","param":{"w":-1}}')); } catch (e) { results.push('threw'); }
    report('bad:' + results.join(','));
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/bad.html"), "bad");
  EXPECT_TRUE(wait_report("bad:undefined,undefined,undefined,undefined"));
}

TEST_F(browser_e2e, register_browser_names_the_calling_view_and_the_later_call_wins) {
  env->trusted.add_page("/register.html", std::string(page_head) + R"(<script>
    ExcuteCpp('RegisterBrowser', 'panel');
    report('registered:' + location.search);
  </script>)");
  auto first = open_dialog(env->trusted.url("/register.html?1"), "first");
  ASSERT_TRUE(wait_report("registered:?1"));
  ASSERT_TRUE(pump_until([] { return env->web->handler().find_browser("panel") != nullptr; }));
  EXPECT_EQ(env->web->handler().find_browser("panel"), env->web->handler().find_browser("first"));

  auto second = open_dialog(env->trusted.url("/register.html?2"), "second");
  ASSERT_TRUE(wait_report("registered:?2"));
  ASSERT_TRUE(pump_until(
      [] { return env->web->handler().find_browser("panel") == env->web->handler().find_browser("second"); }));
  EXPECT_TRUE(env->web->excute_js("panel", "report('panel is ' + location.search)"));
  EXPECT_TRUE(wait_report("panel is ?2"));
  EXPECT_FALSE(env->web->excute_js("nowhere", "report('x')"));
}

TEST_F(browser_e2e, to_browser_carries_text_between_two_windows) {
  env->trusted.add_page("/receiver.html", std::string(page_head) + R"(<script>
    function to_browser(t) { report('receiver got:' + t); }
    report('receiver ready');
  </script>)");
  env->trusted.add_page("/sender.html", std::string(page_head) + R"(<script>
    function onSent(t) { report('sender reply:' + t); }
    function send() {
      ExcuteCpp('to_browser', JSON.stringify({wnd_id: 'receiver', content: "it's\n\"here\""}), 'onSent');
    }
    report('sender ready');
  </script>)");
  auto receiver = open_dialog(env->trusted.url("/receiver.html"), "receiver");
  ASSERT_TRUE(wait_report("receiver ready"));
  auto sender = open_dialog(env->trusted.url("/sender.html"), "sender");
  ASSERT_TRUE(wait_report("sender ready"));
  EXPECT_TRUE(env->web->excute_js("sender", "send()"));
  EXPECT_TRUE(wait_report("receiver got:it's\n\"here\""));
  EXPECT_TRUE(wait_report(R"(sender reply:{"code":0,"data":"","msg":""})"));
}

TEST_F(browser_e2e, window_interface_operations_change_the_window) {
  env->trusted.add_page("/ui.html", std::string(page_head) + R"(<script>
    function ui(o) { UIInt(JSON.stringify(o)); }
    report('ui ready');
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/ui.html"), "ui", {100, 100, 500, 400});
  const window_handle_t xid = dlg->window_handle();
  ASSERT_NE(xid, 0u);
  ASSERT_TRUE(wait_report("ui ready"));

  env->web->excute_js("ui", "ui({op:'set_rect', param:{x:210, y:220, w:330, h:240}})");
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry(xid);
    return g.x == 210 && g.y == 220 && g.w == 330 && g.h == 240;
  }));
  // A negative width stops the command; the window stays where it is.
  env->web->excute_js("ui", "ui({op:'set_rect', param:{x:5, y:5, w:-1, h:100}}); report('after bad rect')");
  ASSERT_TRUE(wait_report("after bad rect"));
  pump_for(300);
  EXPECT_EQ(geometry(xid).x, 210);

  env->web->excute_js("ui", "ui({op:'hide'})");
  EXPECT_TRUE(pump_until([&] { return !geometry(xid).viewable; }));
  env->web->excute_js("ui", "ui({op:'show'})");
  EXPECT_TRUE(pump_until([&] { return geometry(xid).viewable; }));
  // A web dialog has no drag zone to set; the call changes nothing.
  env->web->excute_js("ui", "ui({op:'set_drage_zone', param:{x:0, y:0, w:0, h:40}})");

  // A page opens an off-screen window, moves its drag zone, then the new page closes itself.
  env->trusted.add_page("/ad.html", std::string(page_head) + R"(<body style="background:transparent"><script>
    function ui(o) { UIInt(JSON.stringify(o)); }
    report('ad ready');
  </script>)");
  env->web->excute_js("ui", "ui({op:'browser_create', param:{x:300, y:250, w:400, h:200, url:'" +
                                env->trusted.url("/ad.html") + "', name:'ad'}})");
  ASSERT_TRUE(wait_report("ad ready"));
  const window_handle_t ad = env->web->handler().window_handle("ad");
  ASSERT_NE(ad, 0u);
  auto osr = env->web->find_osr_window(ad);
  ASSERT_NE(osr, nullptr);
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry(ad);
    return g.viewable && g.x == 300 && g.y == 250 && g.w == 400 && g.h == 200;
  }));
  EXPECT_EQ(osr->drag_zone(), default_drag_zone);
  env->web->excute_js("ad", "ui({op:'set_drage_zone', param:{x:0, y:0, w:0, h:40}})");
  EXPECT_TRUE(pump_until([&] { return osr->drag_zone() == (rect_t{0, 0, 0, 40}); }));

  env->web->excute_js("ad", "ui({op:'browser_close'})");
  EXPECT_TRUE(pump_until([] { return env->web->handler().find_browser("ad") == nullptr; }));
  // The window is gone from the display.
  EXPECT_TRUE(pump_until([&] { return run("xwininfo -id " + std::to_string(ad) + " 2>&1").find("Map State") == std::string::npos; }));
}

// For a press that must not move anything: there is no state to wait for.
void drag(int x, int y, int x2, int y2) {
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 sleep 0.2 mousemove " +
      std::to_string((x + x2) / 2) + " " + std::to_string((y + y2) / 2) + " sleep 0.1 mousemove " +
      std::to_string(x2) + " " + std::to_string(y2) + " sleep 0.2 mouseup 1");
  pump_for(300);
}

// Drags from (x, y) to (x2, y2), true once the window stands moved by the
// drag's distance. The window manager starts the move only after the client
// has seen the motion past the drag threshold, which on a busy machine may
// come after the pointer stopped; so the pointer keeps stirring at the
// target, the button held, until the window has followed.
bool drag_window(window_handle_t xid, int x, int y, int x2, int y2) {
  const auto start = geometry(xid);
  const int gx = start.x + x2 - x, gy = start.y + y2 - y;
  const std::string to = " " + std::to_string(x2) + " " + std::to_string(y2);
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove " +
      std::to_string((x + x2) / 2) + " " + std::to_string((y + y2) / 2) + " mousemove" + to);
  const bool moved = pump_until([&] {
    const auto g = geometry(xid);
    if (g.x == gx && g.y == gy) return true;
    run("xdotool mousemove " + std::to_string(x2 + 1) + " " + std::to_string(y2) + " mousemove" + to);
    return false;
  });
  run("xdotool mouseup 1");
  return moved;
}

TEST_F(browser_e2e, dialog_drags_by_its_band_and_off_screen_window_by_its_zone) {
  env->trusted.add_page("/plain.html", std::string(page_head) + "<body><script>report('plain ' + location.search)</script>");
  auto dlg = open_dialog(env->trusted.url("/plain.html?dlg"), "drag_dlg");
  ASSERT_TRUE(wait_report("plain ?dlg"));
  const window_handle_t xid = dlg->window_handle();
  ASSERT_TRUE(pump_until([&] { return geometry(xid).x == 100; }));
  drag(880, 120, 780, 220);  // the close-button strip: no move
  EXPECT_EQ(geometry(xid).x, 100);
  EXPECT_TRUE(drag_window(xid, 150, 120, 250, 220));  // inside the band
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry(xid);
    return g.x == 200 && g.y == 200;
  }));
  // A second drag from the same point of the window, within the double-click
  // time (made long here, so it always is): the press that makes it a double
  // press must not cancel the move.
  GtkSettings* settings = gtk_settings_get_default();
  gint usual = 0;
  g_object_get(settings, "gtk-double-click-time", &usual, nullptr);
  g_object_set(settings, "gtk-double-click-time", 60000, nullptr);
  EXPECT_TRUE(drag_window(xid, 250, 220, 150, 120));
  g_object_set(settings, "gtk-double-click-time", usual, nullptr);
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry(xid);
    return g.x == 100 && g.y == 100;
  }));
  dlg->hide();

  OsrWindow::options_t o;
  o.rect = {400, 300, 800, 500};
  o.wnd_id = "drag_osr";
  o.url = env->trusted.url("/plain.html?osr");
  o.show_when_created = true;
  const window_handle_t osr = OsrWindow::create_osr_window(*env->web, o);
  ASSERT_NE(osr, 0u);
  ASSERT_TRUE(wait_report("plain ?osr"));
  ASSERT_TRUE(pump_until([&] { return geometry(osr).viewable; }));
  drag(410, 330, 510, 430);  // client (10, 30): left of the zone
  EXPECT_EQ(geometry(osr).x, 400);
  drag(500, 370, 600, 470);  // client (100, 70): below the zone
  EXPECT_EQ(geometry(osr).x, 400);
  EXPECT_TRUE(drag_window(osr, 500, 330, 550, 380));  // client (100, 30): in the zone
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry(osr);
    return g.x == 450 && g.y == 350;
  }));
  env->web->handler().close_browser("drag_osr");
  run("xdotool windowunmap " + std::to_string(osr));
}

TEST_F(browser_e2e, button_in_the_drag_band_gets_its_click) {
  env->trusted.add_page("/band.html", std::string(page_head) + R"HTML(<body style="margin:0">
    <button style="position:absolute; left:30px; top:5px; width:60px; height:30px"
            onmousedown="report('band down')" onclick="report('band click')">tab</button>
    <script>report('band ready')</script>)HTML");
  auto dlg = open_dialog(env->trusted.url("/band.html"), "band");
  ASSERT_TRUE(wait_report("band ready"));
  const window_handle_t xid = dlg->window_handle();
  ASSERT_TRUE(pump_until([&] { return geometry(xid).x == 100; }));
  run("xdotool mousemove 150 120 click 1");
  EXPECT_TRUE(wait_report("band down"));
  EXPECT_TRUE(wait_report("band click"));
  EXPECT_EQ(geometry(xid).x, 100);
}

TEST_F(browser_e2e, window_made_by_browser_create_takes_keys_after_a_click) {
  env->trusted.add_page("/opener_ui.html", std::string(page_head) + R"(<script>
    function ui(o) { UIInt(JSON.stringify(o)); }
    report('opener ui ready');
  </script>)");
  env->trusted.add_page("/typer.html", std::string(page_head) + R"HTML(<body style="margin:0; background:white">
    <input id="i" style="position:absolute; left:10px; top:100px; width:300px; height:40px"
           oninput="report('typed:' + this.value)">
    <script>report('typer ready')</script>)HTML");
  auto dlg = open_dialog(env->trusted.url("/opener_ui.html"), "opener_ui", {100, 100, 500, 400});
  ASSERT_TRUE(wait_report("opener ui ready"));
  env->web->excute_js("opener_ui", "ui({op:'browser_create', param:{x:700, y:250, w:400, h:200, url:'" +
                                       env->trusted.url("/typer.html") + "', name:'typer'}})");
  ASSERT_TRUE(wait_report("typer ready"));
  const window_handle_t typer = env->web->handler().window_handle("typer");
  ASSERT_NE(typer, 0u);
  ASSERT_TRUE(pump_until([&] { return geometry(typer).viewable && geometry(typer).x == 700; }));
  run("xdotool mousemove 760 370 click 1");
  EXPECT_TRUE(pump_until([&] { return run("xdotool getactivewindow") == std::to_string(typer) + "\n"; }));
  run("xdotool type --delay 50 hey");
  EXPECT_TRUE(wait_report("typed:hey"));
  env->web->handler().close_browser("typer");
}

TEST_F(browser_e2e, f5_reloads_only_when_enabled_and_never_reaches_the_page) {
  env->trusted.add_page("/keys.html", std::string(page_head) + R"(<body><script>
    report('keys loaded');
    document.addEventListener('keydown', function (e) { report('key ' + e.key); });
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/keys.html"), "keys");
  ASSERT_TRUE(wait_report("keys loaded"));
  const std::string id = std::to_string(dlg->window_handle());
  run("xdotool windowactivate --sync " + id + " mousemove 500 400 click 1");

  env->web->handler().set_f5_reload(false);
  run("xdotool windowactivate --sync " + id + " key F5 sleep 0.3 key a");
  ASSERT_TRUE(wait_report("key a"));
  pump_for(300);
  EXPECT_EQ(count_reports("keys loaded"), 1u);
  EXPECT_FALSE(has_report("key F5"));

  env->web->handler().set_f5_reload(true);
  run("xdotool windowactivate --sync " + id + " key F5");
  EXPECT_TRUE(pump_until([] { return count_reports("keys loaded") == 2; }));
  EXPECT_FALSE(has_report("key F5"));
}

TEST_F(browser_e2e, escape_enter_and_alt_f4_never_close_a_web_dialog) {
  env->trusted.add_page("/stay.html", std::string(page_head) + "<body><script>report('stay loaded')</script>");
  auto dlg = open_dialog(env->trusted.url("/stay.html"), "stay");
  ASSERT_TRUE(wait_report("stay loaded"));
  const window_handle_t xid = dlg->window_handle();
  run("xdotool windowactivate --sync " + std::to_string(xid) + " key Escape key Return key alt+F4");
  pump_for(500);
  EXPECT_TRUE(geometry(xid).viewable);
}

// The window manager's close request, as a title bar's close button sends it.
void request_close(window_handle_t xid) { run("wmctrl -i -c " + std::to_string(xid)); }

TEST_F(browser_e2e, a_framed_dialog_ends_from_its_title_bar_and_only_main_tells_its_owner) {
  env->trusted.add_page("/framed.html", std::string(page_head) + "<body><script>report('framed ' + location.search)</script>");
  struct case_t {
    std::string wnd_id;
    bool keep_frame;
    bool ends;
    int closed_calls;
  };
  // An undecorated dialog has no close button: the request can only be Alt+F4.
  // "lock" keeps the focus (a lock screen) until it ends.
  const case_t cases[] = {{"plain", false, false, 0}, {"lock", true, true, 0}, {"framed", true, true, 0},
                          {"main", true, true, 1}};
  std::vector<std::unique_ptr<CefWebDlg>> dialogs;
  std::vector<int> closed(std::size(cases), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string url = env->trusted.url("/framed.html?" + cases[i].wnd_id);
    dialogs.push_back(std::make_unique<CefWebDlg>(*env->web, url, nullptr, cases[i].keep_frame, false));
    ASSERT_TRUE(dialogs.back()->create({100 + 50 * static_cast<int>(i), 100, 600, 500}, cases[i].wnd_id, url, nullptr,
                                       [&closed, i](const std::string&) { ++closed[i]; }));
    dialogs.back()->show_front();
    if (cases[i].wnd_id == "lock") {
      dialogs.back()->set_keep_focus(true);
      dialogs.back()->start_keep_focus_timer(100);
    }
    ASSERT_TRUE(wait_report("framed ?" + cases[i].wnd_id));
    ASSERT_TRUE(pump_until([&] { return geometry(dialogs.back()->window_handle()).viewable; }));
  }
  // In order: once the last request has ended its dialog, the window
  // manager has passed on the earlier ones too.
  for (const auto& dlg : dialogs) request_close(dlg->window_handle());
  ASSERT_TRUE(pump_until([&] { return !geometry(dialogs.back()->window_handle()).viewable; }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(geometry(dialogs[i]->window_handle()).viewable, !cases[i].ends) << cases[i].wnd_id;
    EXPECT_EQ(closed[i], cases[i].closed_calls) << cases[i].wnd_id;
  }
  // Ended, not destroyed: the owner can show it again.
  dialogs[2]->show_front();
  EXPECT_TRUE(pump_until([&] { return geometry(dialogs[2]->window_handle()).viewable; }));
  // Still hidden now that a window it gave the focus to has come forward.
  EXPECT_FALSE(geometry(dialogs[1]->window_handle()).viewable);
}

TEST_F(browser_e2e, history_back_does_nothing_but_links_navigate) {
  env->trusted.add_page("/h1.html", std::string(page_head) + R"(<body><script>
    report('h1 loaded');
    if (!sessionStorage.done) { sessionStorage.done = 1; location.href = '/h2.html'; }
  </script>)");
  env->trusted.add_page("/h2.html", std::string(page_head) + R"(<body><script>
    report('h2 loaded');
    history.back();
    setTimeout(function () { report('h2 still ' + location.pathname); }, 800);
  </script>)");
  auto dlg = open_dialog(env->trusted.url("/h1.html"), "history");
  ASSERT_TRUE(wait_report("h2 loaded"));
  EXPECT_TRUE(wait_report("h2 still /h2.html"));
  EXPECT_EQ(count_reports("h1 loaded"), 1u);
}

TEST_F(browser_e2e, blank_target_stays_in_its_frame_unless_popups_are_on) {
  env->trusted.add_page("/target.html", std::string(page_head) + "<body><script>report('target loaded')</script>");
  const auto links_uri = [] {
    return env->web->main_thread()
        .call_for([] {
          auto b = env->web->handler().find_browser("links");
          const char* uri = b && b->view ? webkit_web_view_get_uri(b->view) : nullptr;
          return std::string(uri ? uri : "");
        })
        .value_or("");
  };
  env->trusted.add_page("/links.html", std::string(page_head) + R"(<body>
    <a id="l" href="/target.html" target="_blank">go</a>
    <script>report('links ready')</script>)");
  auto dlg = open_dialog(env->trusted.url("/links.html"), "links");
  ASSERT_TRUE(wait_report("links ready"));
  env->web->excute_js("links", "document.getElementById('l').click()");
  ASSERT_TRUE(wait_report("target loaded"));
  EXPECT_EQ(links_uri(), env->trusted.url("/target.html"));
  EXPECT_EQ(env->web->handler().find_browser(""), nullptr);

  set_config("wnd_pop", "on");
  env->web->excute_js("links", "location.href = '/links.html?again'");
  ASSERT_TRUE(pump_until([] { return count_reports("links ready") == 2; }));
  env->web->excute_js("links", "document.getElementById('l').click()");
  ASSERT_TRUE(pump_until([] { return count_reports("target loaded") == 2; }));
  EXPECT_EQ(links_uri(), env->trusted.url("/links.html?again"));
  // The popup is named by nobody: it sits under the empty window id.
  EXPECT_NE(env->web->handler().find_browser(""), nullptr);
  env->web->handler().close_browser("");
}

TEST_F(browser_e2e, dns_failure_is_reported_with_the_window_id) {
  auto dlg = open_dialog("http://no-such-host.invalid/", "broken");
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(env->mutex);
    return !env->load_errors.empty();
  }, 60));
  std::lock_guard lock(env->mutex);
  EXPECT_EQ(env->load_errors.front().wnd_id, "broken");
  EXPECT_EQ(env->load_errors.front().url, "http://no-such-host.invalid/");
  EXPECT_FALSE(env->load_errors.front().text.empty());
}

#ifdef ORBIN_ANY_FRAME_RENDERER
class any_frame_renderer : public browser_e2e {};

// The web processes of this build give every frame the native functions and
// send every call: the client itself runs only those of a view whose main
// frame shows a trusted page, commands and window requests alike.
TEST_F(any_frame_renderer, a_view_showing_a_foreign_page_runs_none_of_its_calls) {
  env->trusted.add_page("/hop.html", std::string(page_head) + "<script>report('hop'); location.href = '" +
                                         env->other.url("/foreign.html") + "';</script>");
  env->trusted.add_page("/back.html", std::string(page_head) + "<script>report('back');</script>");
  // Its calls go out before it navigates, on the same connection.
  env->other.add_page("/foreign.html", "<script>new Image().src = '/report?binding ' + typeof ExcuteCpp;"
                                       "UIInt('{\"op\":\"hide\"}'); ExcuteCpp('RegisterBrowser', 'stolen', '');"
                                       "ExcuteCpp('report', 'foreign', ''); location.href = '" +
                                           env->trusted.url("/back.html") + "';</script>");
  auto dlg = open_dialog(env->trusted.url("/hop.html"), "hop");
  ASSERT_TRUE(wait_report("back"));
  EXPECT_TRUE(has_report("hop"));
  EXPECT_TRUE(other_reported("binding function")) << "this build binds foreign frames";
  EXPECT_FALSE(has_report("foreign"));
  EXPECT_EQ(env->web->handler().find_browser("stolen"), nullptr);
  EXPECT_TRUE(geometry(dlg->window_handle()).viewable);
  EXPECT_TRUE(logged("page call from a view showing " + env->other.origin() + " dropped"));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  env_t environment;
  env = &environment;
  char templ[] = "/tmp/orbin-browser-XXXXXX";
  environment.dir = mkdtemp(templ);
  fs::create_directories(environment.dir / "config");

  const fs::path ini = environment.ini();
  auto config = [ini](const std::string& section, const std::string& key, const std::string& def) {
    return morvel::ini_read_file(ini, section, key, def);
  };
  web_t::prepare_process(config);
  environment.web = std::make_unique<web_t>(
      nullptr,
      [](const page_load_t& load) {
        std::lock_guard lock(env->mutex);
        env->loaded.push_back(load);
      },
      [](const std::string&) { return true; },
      [](int code, const std::string& wnd_id, const std::string& text, const std::string& url) {
        std::lock_guard lock(env->mutex);
        env->load_errors.push_back({code, wnd_id, text, url});
      },
      config, [](logger::level_t, const std::string& line) {
        std::lock_guard lock(env->mutex);
        env->log.push_back(line);
      });
  web_t& web = *environment.web;
  engine_options_t options;
  // Laid out as an installation: the extension beside config/.
  for (const auto& entry : fs::directory_iterator(ORBIN_EXTENSION_DIR))
    if (entry.path().extension() == ".so") fs::copy_file(entry.path(), environment.dir / entry.path().filename());
  options.extension_dir = environment.dir.string();
  options.trusted_origins = {environment.trusted.origin()};
  options.closed_ports = {static_cast<std::uint16_t>(environment.link.port())};
  if (!web.initialize(options)) return 1;
  web.handler().set_ui_int(make_window_interface(web));

  page_push_t::collaborators_t parts;
  parts.run_script = [&web](const std::string& name, const std::string& script) { return web.excute_js(name, script); };
  parts.window_known = [&web](const std::string& id) { return web.handler().find_browser(id) != nullptr; };
  parts.reply = [](int code, const std::string& msg) {
    return "{\"code\":" + std::to_string(code) + ",\"data\":\"\",\"msg\":\"" + msg + "\"}";
  };
  environment.push = std::make_unique<page_push_t>(parts, logger::null_log());

  web.add_func("report", [](const std::string& text) {
    std::lock_guard lock(env->mutex);
    env->reports.push_back(text);
    return std::string();
  });
  web.add_func("echo", [](const std::string& text) { return text + "|" + tricky; });
  // Holds the command thread, so a page can change before the reply is ready.
  web.add_func("slow_echo", [](const std::string& text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return text;
  });
  web.add_func("to_browser", [](const std::string& param) { return env->push->to_browser(param); });
  // Answers on the main loop, in place, when the command thread is idle.
  web.app().funcs().add_func(
      "quick_echo", [](const std::string& text) { return text + "|" + tricky; }, call_kind_t::answers_at_once);
  // A push made while a command runs reaches the page before the command's reply.
  web.add_func("push_then", [](const std::string& text) {
    env->web->excute_js("burst", "pushed('" + text + "')");
    return text;
  });

  const int rc = RUN_ALL_TESTS();
  web.shutdown();
  fs::remove_all(environment.dir);
  return rc;
}
