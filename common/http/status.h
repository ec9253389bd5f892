// HTTP status codes with their reason phrases: the one table behind the
// client's error texts and the page server's status lines.
#pragma once

#include <cstdint>
#include <string_view>

namespace http {

// The values are the status numbers as they appear on the wire, so a number received or chosen in
// a test can be cast straight to status_t, as the test server does. A cast value without a row,
// such as 306, 308 or 418, is still a valid status_t; reason_phrase then returns empty.
enum class status_t : std::uint32_t {
  continue_ = 100, switching_protocols = 101,
  ok = 200, created = 201, accepted = 202, non_authoritative_information = 203, no_content = 204,
  reset_content = 205, partial_content = 206,
  multiple_choices = 300, moved_permanently = 301, found = 302, see_other = 303, not_modified = 304,
  // 306 is skipped, so temporary_redirect's value does not follow use_proxy's.
  use_proxy = 305, temporary_redirect = 307,
  bad_request = 400, unauthorized = 401, payment_required = 402, forbidden = 403, not_found = 404,
  method_not_allowed = 405, not_acceptable = 406, proxy_authentication_required = 407, request_timeout = 408,
  conflict = 409, gone = 410, length_required = 411, precondition_failed = 412, request_entity_too_large = 413,
  request_uri_too_large = 414, unsupported_media_type = 415, requested_range_not_satisfiable = 416,
  // These two sit between 417 and 500 in number order, and their rows carry rfc2616 false.
  expectation_failed = 417, misdirected_request = 421, request_header_fields_too_large = 431,
  internal_server_error = 500, not_implemented = 501, bad_gateway = 502, service_unavailable = 503,
  gateway_timeout = 504, http_version_not_supported = 505,
};

// One row per status_t member, pairing it with a reason phrase and a flag that says whether the
// client's error texts include it.
struct status_row_t {
  status_t status;
  // The views point into string literals, so they stay valid for the whole run, and reason_phrase
  // can return them without copying.
  std::string_view reason;
  // The HTTP/1.1 statuses of RFC 2616, the set the client's error texts
  // cover; the later ones are used by the page server only.
  bool rfc2616;
};

// The reasons are RFC 2616's phrases, which the client's error texts have
// always carried ("408 Request Time-out").
inline constexpr status_row_t status_rows[] = {
    {status_t::continue_, "Continue", true},
    {status_t::switching_protocols, "Switching Protocols", true},
    {status_t::ok, "OK", true},
    {status_t::created, "Created", true},
    {status_t::accepted, "Accepted", true},
    {status_t::non_authoritative_information, "Non-Authoritative Information", true},
    {status_t::no_content, "No Content", true},
    {status_t::reset_content, "Reset Content", true},
    {status_t::partial_content, "Partial Content", true},
    {status_t::multiple_choices, "Multiple Choices", true},
    {status_t::moved_permanently, "Moved Permanently", true},
    {status_t::found, "Found", true},
    {status_t::see_other, "See Other", true},
    {status_t::not_modified, "Not Modified", true},
    {status_t::use_proxy, "Use Proxy", true},
    {status_t::temporary_redirect, "Temporary Redirect", true},
    {status_t::bad_request, "Bad Request", true},
    {status_t::unauthorized, "Unauthorized", true},
    {status_t::payment_required, "Payment Required", true},
    {status_t::forbidden, "Forbidden", true},
    {status_t::not_found, "Not Found", true},
    {status_t::method_not_allowed, "Method Not Allowed", true},
    {status_t::not_acceptable, "Not Acceptable", true},
    {status_t::proxy_authentication_required, "Proxy Authentication Required", true},
    {status_t::request_timeout, "Request Time-out", true},
    {status_t::conflict, "Conflict", true},
    {status_t::gone, "Gone", true},
    {status_t::length_required, "Length Required", true},
    {status_t::precondition_failed, "Precondition Failed", true},
    {status_t::request_entity_too_large, "Request Entity Too Large", true},
    {status_t::request_uri_too_large, "Request URI Too Large", true},
    {status_t::unsupported_media_type, "Unsupported Media Type", true},
    {status_t::requested_range_not_satisfiable, "Requested range not satisfiable", true},
    {status_t::expectation_failed, "Expectation Failed", true},
    {status_t::misdirected_request, "Misdirected Request", false},
    {status_t::request_header_fields_too_large, "Request Header Fields Too Large", false},
    {status_t::internal_server_error, "Internal Server Error", true},
    {status_t::not_implemented, "Not Implemented", true},
    {status_t::bad_gateway, "Bad Gateway", true},
    {status_t::service_unavailable, "Service Unavailable", true},
    {status_t::gateway_timeout, "Gateway Timeout", true},
    {status_t::http_version_not_supported, "HTTP Version Not Supported", true},
};

// The reason phrase of status; empty for a code the table does not hold.
constexpr std::string_view reason_phrase(status_t status) {
  // The scan is linear over the 42 rows and does not depend on their order. Because it is
  // constexpr, it can run at compile time for a constant status.
  for (const auto& row : status_rows) {
    // The first matching row wins, so a duplicate status would never be reached.
    if (row.status == status) return row.reason;
  }
  // An empty view stands for "unknown". For example, reason_phrase(status_t(418)) returns "", and
  // a status line built from it has nothing after the number.
  return {};
}

}  // namespace http
