/*
 * Checks client_t against a local test_server_t whose route picks an answer by request path. Each
 * test builds a client, calls request or options, and then compares the http_error_t text caught
 * by error_of with the expected message, or inspects what the server recorded. TLS cases run
 * servers with certificates issued by a temporary authority and pass its file as ca_file.
 */
#include "common/http/client.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <string>

#include "common/config/build_info.h"
#include "common/config/version.h"
#include "common/http/testing/test_ca.h"
#include "common/http/testing/test_server.h"

namespace {

using http::testing::request_t;
using http::testing::response_t;
using http::testing::test_server_t;
using namespace std::chrono_literals;

// Short limits keep failing cases fast; the servers that stall do so for
// much longer than this.
constexpr int short_timeout_ms = 300;

std::string text(const http::bytes_t& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Returns what() of a raised http_error_t, or "<no error>" when the action returns; any other
// exception type passes through.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const http::http_error_t& e) {
    return e.what();
  }
  return "<no error>";
}

// Any answer the tests need, chosen by path.
response_t route(const request_t& r) {
  // 3 << 20 is 3,145,728 bytes: above the 1 MiB bound that must fail and exactly the 3 MiB bound
  // that must pass.
  const std::string big(3 << 20, 'x');
  if (r.target == "/length") return response_t::ok("hello");
  if (r.target == "/no-length") return response_t::make(200, "OK", "until close", false);
  if (r.target == "/big-no-length") return response_t::make(200, "OK", big, false);
  if (r.target == "/empty") return response_t::ok("");
  if (r.target == "/none") return response_t::make(204, "No Content", "", false);
  if (r.target == "/server-error") return response_t::make(500, "Internal Server Error", "oops");
  if (r.target == "/redirect") return response_t::redirect("/length");
  // Waits 5 s, far past short_timeout_ms, so the idle receive limit ends the request with 12002.
  if (r.target == "/silent") return response_t::ok("late").after(5s);
  if (r.target == "/stall-body") {
    // Sends 3 of the 10 announced bytes and then pauses, so the receive limit between two pieces
    // of data fires rather than a connect or total limit.
    return response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").then(5s, "defghij");
  }
  // Announces 100 bytes but sends 10; curl's code 18 is not mapped by error_from_curl and comes
  // out as generic "curl error(18) ..." text.
  if (r.target == "/cut-body") return response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
  // No status line at all, which maps to 12152.
  if (r.target == "/garbage") return response_t::raw("this is not http\r\n\r\n");
  // Echoes method and body so a test can see which verb was sent and that the POST body arrived.
  if (r.target == "/echo") return response_t::ok(r.method + " " + r.body);
  return response_t::make(404, "Not Found", "missing");
}

class ClientTest : public ::testing::Test {
 protected:
  test_server_t server_{route};

  // Sets ca_file to empty and max_body to 0, which replaces the default read of the environment
  // variable so a set variable cannot change the tests.
  http::client_options_t no_ca() { return http::client_options_t{"", 0}; }
};

TEST_F(ClientTest, SplitsTheUrl) {
  http::client_t plain("http://example.test/a/b?x=1&y=2", false, no_ca());
  EXPECT_FALSE(plain.secure());
  EXPECT_EQ(plain.host(), "example.test");
  // With no port in the URL, the scheme's default is used: 80 for http.
  EXPECT_EQ(plain.port(), 80);
  EXPECT_EQ(plain.path(), "/a/b?x=1&y=2");
  http::client_t secure("https://example.test:8443", true, no_ca());
  EXPECT_TRUE(secure.secure());
  EXPECT_EQ(secure.port(), 8443);
  // A URL with no path yields "/".
  EXPECT_EQ(secure.path(), "/");
}

TEST_F(ClientTest, BadUrlsRaiseAtConstruction) {
  EXPECT_EQ(error_of([&] { http::client_t("ftp://example.test/file", false, no_ca()); }),
            "Win32 Error(12006) The URL specified a scheme other than 'http:' or 'https:'.");
  EXPECT_EQ(error_of([&] { http::client_t("http://exa mple/", false, no_ca()); }),
            "Win32 Error(12005) The URL is not valid.");
  // The path is 1,101 bytes, over max_url_part (1024), so the constructor raises 122.
  EXPECT_EQ(error_of([&] { http::client_t("http://example.test/" + std::string(1100, 'p'), false, no_ca()); }),
            "Win32 Error(122) The data area passed to a system call is too small.");
}

TEST_F(ClientTest, ReturnsBodyOfOkAnswers) {
  const struct {
    const char* path;
    std::size_t size;
    const char* start;
  } cases[] = {
      {"/length", 5, "hello"},
      {"/no-length", 11, "until close"},
      {"/big-no-length", 3u << 20, "xxxx"},
      {"/empty", 0, ""},
      {"/redirect", 5, "hello"},
  };
  for (const auto& c : cases) {
    http::client_t client(server_.url(c.path), false, no_ca());
    client.set_timeouts(10'000);
    const auto body = client.request({}, "");
    EXPECT_EQ(body.size(), c.size) << c.path;
    EXPECT_EQ(text(body).substr(0, std::string(c.start).size()), c.start) << c.path;
  }
}

TEST_F(ClientTest, FailuresCarryTheirText) {
  // A port that was free a moment ago refuses connections.
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    // Port 0 lets the system choose a free port; the acceptor closes at the end of the block,
    // leaving a port that refuses connections.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {server_.url("/missing"), "404 Not Found"},
      {server_.url("/none"), "204 No Content"},
      {server_.url("/server-error"), "500 Internal Server Error"},
      {server_.url("/silent"), "Win32 Error(12002) The request has timed out."},
      {server_.url("/stall-body"), "Win32 Error(12002) The request has timed out."},
      {server_.url("/garbage"), "Win32 Error(12152) The server response cannot be parsed."},
      {"http://no-such-host.invalid/", "Win32 Error(12007) The server name cannot be resolved."},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/",
       "Win32 Error(12029) Returned if connection to the server failed."},
  };
  for (const auto& c : cases) {
    http::client_t client(c.url, false, no_ca());
    // All four limits are set to 300 ms; connecting to the test server takes far less.
    client.set_timeouts(short_timeout_ms);
    EXPECT_EQ(error_of([&] { client.request({}, ""); }), c.error) << c.url;
  }
}

TEST_F(ClientTest, ConnectionClosedMidBodyFails) {
  http::client_t client(server_.url("/cut-body"), false, no_ca());
  const std::string error = error_of([&] { client.request({}, ""); });
  // rfind with position 0 tests that the text starts with the prefix.
  EXPECT_EQ(error.rfind("curl error(18) ", 0), 0u) << error;
}

TEST_F(ClientTest, OptionsAcceptsOnly204) {
  http::client_t ok(server_.url("/none"), false, no_ca());
  EXPECT_NO_THROW(ok.options({}));
  http::client_t wrong(server_.url("/length"), false, no_ca());
  EXPECT_EQ(error_of([&] { wrong.options({}); }), "200 OK");
  // Both clients reached the server: the 200 answer is refused only after it arrives.
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].method, "OPTIONS");
}

TEST_F(ClientTest, SendsHeadersInMapOrderAndThePostBody) {
  http::client_t client(server_.url("/echo"), true, no_ca());
  // std::map sorts by key, so X-Alpha is sent before X-Beta whatever the literal order. The empty
  // value goes out as "X-Empty;" and arrives as an empty header.
  const auto body = client.request({{"X-Beta", "2"}, {"X-Alpha", "1"}, {"X-Empty", ""}}, "a=1&b=2");
  EXPECT_EQ(text(body), "POST a=1&b=2");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> ours;
  for (const auto& [name, value] : requests[0].headers) {
    if (name.rfind("X-", 0) == 0) ours.push_back(name + "=" + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Alpha=1", "X-Beta=2", "X-Empty="}));
  // Only what the caller asked for: no content type made up on its behalf.
  EXPECT_FALSE(requests[0].header("Content-Type").has_value());
  EXPECT_EQ(requests[0].header("User-Agent"), morvel::user_agent(morvel::app_version()));
}

TEST_F(ClientTest, HeaderWithLineBreakIsRefused) {
  http::client_t client(server_.url("/echo"), false, no_ca());
  // The header check runs before any transfer starts, which is why the server records no request.
  EXPECT_EQ(error_of([&] { client.request({{"X-Name", "a\r\nInjected: yes"}}, ""); }),
            "Win32 Error(87) : The parameter is incorrect.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ClientTest, BodyLargerThanTheBoundFails) {
  const std::string too_large = "Win32 Error(12184) Returned when an incoming response exceeds an internal WinHTTP size limit.";
  const struct {
    const char* path;
    std::size_t bound;
    std::string error;
  } cases[] = {
      {"/length", 5, "<no error>"},
      {"/length", 4, too_large},                  // announced by Content-Length
      {"/big-no-length", 1u << 20, too_large},    // found while reading
      {"/big-no-length", 3u << 20, "<no error>"},
  };
  for (const auto& c : cases) {
    http::client_t client(server_.url(c.path), false, http::client_options_t{"", c.bound});
    EXPECT_EQ(error_of([&] { client.request({}, ""); }), c.error) << c.path << " " << c.bound;
  }
}

class TlsClientTest : public ::testing::Test {
 protected:
  http::testing::temp_dir_t dir_;
  http::testing::test_ca_t ca_{dir_.path()};
  test_server_t good_{route, ca_.issue("good", {"localhost", "127.0.0.1"})};
  test_server_t wrong_name_{route, ca_.issue("wrong", {"other.test"})};
  test_server_t plain_{route};
};

TEST_F(TlsClientTest, VerifiesAgainstTheExtraAuthority) {
  // Both the address form and the name form must match the certificate's names.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    http::client_t client(good_.url("/length", host), false, http::client_options_t{ca_.ca_file(), 0});
    EXPECT_EQ(text(client.request({}, "")), "hello") << host;
  }
}

TEST_F(TlsClientTest, UntrustedOrMisnamedCertificatesFail) {
  // 12175 is the secure_failure code that every TLS verification error is mapped to.
  const std::string secure_failure = http::http_error_t(12175).what();
  // The certificate names another host.
  http::client_t misnamed(wrong_name_.url("/length"), false, http::client_options_t{ca_.ca_file(), 0});
  EXPECT_EQ(error_of([&] { misnamed.request({}, ""); }), secure_failure);
  // Without the test authority nothing vouches for the server.
  http::client_t untrusted(good_.url("/length"), false, http::client_options_t{"", 0});
  EXPECT_EQ(error_of([&] { untrusted.request({}, ""); }), secure_failure);
}

TEST_F(TlsClientTest, SecureRequestIsNotRedirectedToPlainHttp) {
  // An https server redirects to plain_'s http URL. The client allows only https redirects for a
  // secure URL, so curl refuses with a 3xx status and the error becomes 12156, redirect failed.
  test_server_t redirecting(
      [&](const request_t&) { return response_t::redirect(plain_.url("/length")); },
      ca_.issue("redirecting", {"127.0.0.1"}));
  http::client_t client(redirecting.url("/"), false, http::client_options_t{ca_.ca_file(), 0});
  EXPECT_EQ(error_of([&] { client.request({}, ""); }), http::http_error_t(12156).what());
  EXPECT_TRUE(plain_.requests().empty());
}

}  // namespace
