#include "common/http/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/http/testing/silent_listener.h"
#include "common/http/testing/test_server.h"

namespace {

using http::testing::request_t;
using http::testing::response_t;
using http::testing::test_server_t;

struct log_record_t {
  logger::level_t level;
  std::string text;
};

class FetchTest : public ::testing::Test {
 protected:
  std::mutex mutex_;
  std::vector<log_record_t> log_;
  std::vector<std::chrono::milliseconds> sleeps_;

  logger::log_func_t log_func() {
    return [this](logger::level_t level, const std::string& text) {
      std::lock_guard lock(mutex_);
      log_.push_back({level, text});
    };
  }

  http::getter_t getter() {
    return http::getter_t(log_func(), "1.2.3.4", http::client_options_t{"", 0},
                          [this](std::chrono::milliseconds pause) { sleeps_.push_back(pause); });
  }
};

TEST_F(FetchTest, HttpGetAppendsTheVersion) {
  test_server_t server([](const request_t& r) { return response_t::ok("ack:" + r.target); });
  const struct {
    std::string path;
    std::string target;
  } cases[] = {
      {"/a", "/a?app_ver=1.2.3.4"},
      // Any URL not ending in "&" gets a "?", even one with a query already.
      {"/a?x=1", "/a?x=1?app_ver=1.2.3.4"},
      {"/a?x=1&", "/a?x=1&app_ver=1.2.3.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getter().http_get(server.url(c.path), 5), "ack:" + c.target);
  }
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[0].level, logger::level_t::info);
  EXPECT_EQ(log_[0].text, "http get url[" + server.url("/a") + "], ack[ack:/a?app_ver=1.2.3.4]");
}

// The caller gets the body whole; the log keeps its size and, of a text, the
// first bytes. The client fetches the updater program this way.
TEST_F(FetchTest, HttpGetLogsTheSizeAndTheStartOfTextOnly) {
  std::string program = "\x7F" "ELF\x02\x01\x01";
  program += std::string(200000, '\0');
  program += "ack]\nforged line";
  // A two-byte character straddles byte 128.
  const std::string long_text = std::string(127, 'a') + "\xC3\xA9" + std::string(4000, 'b');
  const std::string bad_utf8 = "abc\xC3(";
  const struct {
    const char* name;
    std::string body;
    std::string logged;
  } cases[] = {
      {"program", program, "(" + std::to_string(program.size()) + " bytes, not text)"},
      {"long text", long_text, std::string(127, 'a') + "... (4129 bytes)"},
      {"short text on lines", "{\"a\":1}\r\n\tend", "{\"a\":1}\\r\\n\\tend"},
      {"invalid UTF-8", bad_utf8, "(5 bytes, not text)"},
  };
  for (const auto& c : cases) {
    test_server_t server([&](const request_t&) { return response_t::ok(c.body); });
    log_.clear();
    EXPECT_EQ(getter().http_get(server.url("/update"), 5), c.body) << c.name;
    ASSERT_EQ(log_.size(), 1u) << c.name;
    EXPECT_EQ(log_[0].text, "http get url[" + server.url("/update") + "], ack[" + c.logged + "]") << c.name;
  }
}

TEST_F(FetchTest, HttpGetFailureIsEmptyAndLogged) {
  test_server_t server([](const request_t&) { return response_t::make(404, "Not Found", "nope"); });
  const std::string url = server.url("/x");
  EXPECT_EQ(getter().http_get(url, 5), "");
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].level, logger::level_t::error);
  EXPECT_EQ(log_[0].text, "http get url[" + url + "] error[404 Not Found]");
  EXPECT_EQ(log_[1].level, logger::level_t::info);
  EXPECT_EQ(log_[1].text, "http get url[" + url + "], ack[]");
  // A malformed URL is also just an empty result.
  EXPECT_EQ(getter().http_get("nothing like a url", 5), "");
}

TEST_F(FetchTest, HttpGetRetryStopsAtTheFirstNonEmptyBody) {
  std::atomic<int> calls{0};
  // Two empty answers (an empty 200 counts as a failed attempt), then data.
  test_server_t server([&](const request_t&) {
    const int n = ++calls;
    return n == 1 ? response_t::make(503, "Service Unavailable") : response_t::ok(n == 2 ? "" : "payload");
  });
  EXPECT_EQ(getter().http_get_retry(server.url("/u")), "payload");
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(10)));
}

TEST_F(FetchTest, HttpGetRetryGivesUpAfterTwelveAttempts) {
  test_server_t server([](const request_t&) { return response_t::make(500, "Internal Server Error"); });
  EXPECT_EQ(getter().http_get_retry(server.url("/u")), "");
  EXPECT_EQ(server.requests().size(), 12u);
  // It pauses after the twelfth failure as well.
  EXPECT_EQ(sleeps_.size(), 12u);
}

TEST_F(FetchTest, DownloadAddsRandomParameterAndRetries) {
  std::atomic<int> calls{0};
  test_server_t server([&](const request_t&) {
    return ++calls < 3 ? response_t::make(500, "Internal Server Error") : response_t::ok("file bytes");
  });
  const auto now = [] { return std::time_t{1700000000}; };
  const auto bytes = http::download_bytes(server.url("/f.bin?v=2"), http::client_options_t{"", 0}, now);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "file bytes");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.target, "/f.bin?v=2?random=1700000000");
}

TEST_F(FetchTest, DownloadPassesOnTheLastError) {
  std::atomic<int> calls{0};
  test_server_t server([&](const request_t&) {
    return ++calls < 3 ? response_t::make(500, "Internal Server Error") : response_t::make(404, "Not Found");
  });
  try {
    http::download_bytes(server.url("/f.bin"), http::client_options_t{"", 0});
    FAIL() << "no error";
  } catch (const http::http_error_t& e) {
    EXPECT_STREQ(e.what(), "404 Not Found");
  }
  EXPECT_EQ(calls.load(), 3);
}

// The caller's bound ends an exchange in every phase: a connection whose
// handshake is never answered, and an answer that trickles. Neither would end
// before its 60 s time-outs; the bound gives up after it was asked a few times.
TEST_F(FetchTest, GiveUpEndsAHangingConnectAndATrickle) {
  http::testing::silent_listener_t silent;
  response_t trickle = response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  for (int i = 0; i < 100; ++i) trickle.then(std::chrono::milliseconds(500), "x");
  test_server_t slow([&](const request_t&) { return trickle; });
  for (const std::string& url : {silent.origin("http") + "/m.xml", slow.url("/m.xml")}) {
    SCOPED_TRACE(url);
    int asked = 0;
    http::client_options_t options{"", 0};
    options.give_up = [&] { return ++asked > 3; };
    http::memory_sink_t sink;
    try {
      http::download_into({url, url}, sink, options);
      FAIL() << "no error";
    } catch (const http::http_error_t& e) {
      EXPECT_EQ(e.code(), static_cast<std::int32_t>(http::error_t::timeout)) << e.what();
    }
    // Before the first attempt, three times more during it, and once before
    // the second, which then never starts.
    EXPECT_EQ(asked, 5);
  }
}

}  // namespace
