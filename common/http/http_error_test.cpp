/*
 * Checks the two lookup tables behind http_error_t and the texts built from them. Platform codes
 * become "Win32 Error(<code>) <table text>" with code() kept, or "Win32 Error(<code>) : <system
 * text>" for codes outside error_texts(). HTTP statuses go through from_status with code() 0.
 * reason_phrase from status.h knows more statuses than from_status gives text for, so the last
 * test pins that split.
 */
#include "common/http/http_error.h"
#include "common/http/status.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpErrorTest, ErrorTableHoldsTheFiftyOneCodes) {
  const std::int32_t codes[] = {12001, 12002, 12004, 12005, 12006, 12007, 12009, 12011, 12012, 12015, 12017,
                                12018, 12019, 12029, 12030, 12037, 12038, 12044, 12045, 12057, 12100, 12101,
                                12102, 12103, 12150, 12152, 12154, 12155, 12156, 12157, 12166, 12167, 12169,
                                12170, 12172, 12175, 12178, 12179, 12180, 12181, 12182, 12183, 12184, 12185,
                                12186, 6,     8,     18,    50,    122,   259};
  const auto& table = http::error_texts();
  // The 51 listed codes are all distinct, so an exact size of 51 together with every lookup
  // succeeding means the table holds exactly this set, with no extra codes.
  EXPECT_EQ(table.size(), 51u);
  for (const auto code : codes) {
    const auto it = table.find(code);
    ASSERT_NE(it, table.end()) << code;
    // The constructor appends the table text as it is, so an empty entry would leave only the
    // "Win32 Error(<code>) " prefix.
    EXPECT_FALSE(it->second.empty()) << code;
  }
}

TEST(HttpErrorTest, FromErrorCodeUsesTableText) {
  const struct {
    std::int32_t code;
    const char* text;
  } cases[] = {
      {12002, "Win32 Error(12002) The request has timed out."},
      {12005, "Win32 Error(12005) The URL is not valid."},
      {12006, "Win32 Error(12006) The URL specified a scheme other than 'http:' or 'https:'."},
      {12007, "Win32 Error(12007) The server name cannot be resolved."},
      {12029, "Win32 Error(12029) Returned if connection to the server failed."},
      {12152, "Win32 Error(12152) The server response cannot be parsed."},
      {12001, "Win32 Error(12001) Obsolete; no longer used."},
      {12154, "Win32 Error(12154) Obsolete; no longer used."},
      {12155, "Win32 Error(12155) Obsolete; no longer used."},
      {12172, "Win32 Error(12172) Obsolete; no longer used."},
      // The later of the two rows for 12044 is the one kept.
      {12044,
       "Win32 Error(12044) Returned by WinHttpReceiveResponse when the server requests client authentication"},
      {8, "Win32 Error(8) Not enough memory was available to complete the requested operation."},
  };
  // Table hits use a single space after the parenthesis and no colon; only the system-text path
  // adds " : ".
  for (const auto& c : cases) {
    const http::http_error_t error(c.code);
    EXPECT_STREQ(error.what(), c.text);
    EXPECT_EQ(error.code(), c.code);
  }
}

TEST(HttpErrorTest, CodeOutsideTableUsesSystemText) {
  // Code 5 is not in the list above, so the constructor must take the system-text branch.
  const http::http_error_t error(5);
  const std::string text = error.what();
  const std::string prefix = "Win32 Error(5) : ";
  // rfind at position 0 succeeds only at the start, so this is a starts-with check.
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size());
  // Comparing with system_error_text rather than a fixed string keeps the test independent of the
  // C library's wording.
  EXPECT_EQ(text.substr(prefix.size()), http::system_error_text(5));
  EXPECT_EQ(error.code(), 5);
}

TEST(HttpErrorTest, FromStatusUsesStatusTable) {
  const struct {
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {1, "The response's status line was malformed."},
      {2, "The response's headers were malformed."},
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {307, "307 Temporary Redirect"},
      {404, "404 Not Found"},
      {408, "408 Request Time-out"},
      {413, "413 Request Entity Too Large"},
      {414, "414 Request URI Too Large"},
      {504, "504 Gateway Timeout"},
      {505, "505 HTTP Version Not Supported"},
      // Not an RFC 2616 status: no text.
      {306, ""},
      {418, ""},
      {308, ""},
  };
  for (const auto& c : cases) {
    const auto error = http::http_error_t::from_status(c.status);
    EXPECT_STREQ(error.what(), c.text) << c.status;
    // from_status never sets a platform code, even for the two parse rows.
    EXPECT_EQ(error.code(), 0);
  }
  // 100, 101, 200-206, 300-305, 307, 400-417, 500-505 and the two parse rows.
  EXPECT_EQ(http::status_texts().size(), 2u + 2 + 7 + 6 + 1 + 18 + 6);
}

TEST(HttpErrorTest, ReasonPhrasesCoverThePageServersStatusesToo) {
  using http::status_t;
  EXPECT_EQ(http::reason_phrase(status_t::request_entity_too_large), "Request Entity Too Large");
  EXPECT_EQ(http::reason_phrase(status_t::misdirected_request), "Misdirected Request");
  EXPECT_EQ(http::reason_phrase(status_t::request_header_fields_too_large), "Request Header Fields Too Large");
  // 418 has no row in status_rows, so the scan falls through to the empty view.
  EXPECT_EQ(http::reason_phrase(static_cast<status_t>(418)), "");
  // Statuses after RFC 2616 get no client error text.
  EXPECT_STREQ(http::http_error_t::from_status(421).what(), "");
}

}  // namespace
