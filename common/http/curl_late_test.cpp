// libcurl is opened on first use, and requests made through the late-bound
// functions behave as before (every kind of option argument and answer
// passes through them).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/http/client.h"
#include "common/http/testing/test_server.h"

namespace {

bool curl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/libcurl.so") != std::string::npos;
}

std::string text(const http::bytes_t& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CurlLate, OpenedOnFirstUseAndRequestsStillWork) {
  http::testing::test_server_t server([](const http::testing::request_t& r) {
    if (r.target == "/echo") return http::testing::response_t::ok(r.method + " " + r.body);
    if (r.target == "/ping") return http::testing::response_t::make(204, "No Content");
    return http::testing::response_t::make(404, "Not Found", "missing");
  });
  EXPECT_FALSE(curl_mapped()) << "libcurl is mapped before any request";

  http::client_t get(server.url("/echo"), false, {"", 0});
  get.set_timeouts(10'000);
  EXPECT_EQ(text(get.request({{"X-Test", "1"}}, "")), "GET ");
  EXPECT_TRUE(curl_mapped());

  http::client_t post(server.url("/echo"), true, {"", 0});
  post.set_timeouts(10'000);
  EXPECT_EQ(text(post.request({}, std::string("a\0b", 3))), std::string("POST a\0b", 8));

  http::client_t ping(server.url("/ping"), false, {"", 0});
  ping.set_timeouts(10'000);
  EXPECT_NO_THROW(ping.options({}));

  // A status other than 200 is read back through the late-bound getinfo.
  http::client_t missing(server.url("/nowhere"), false, {"", 0});
  missing.set_timeouts(10'000);
  EXPECT_THROW(missing.request({}, ""), http::http_error_t);
}

}  // namespace
