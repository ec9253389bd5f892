// The one error raised by the HTTP client: made from a platform error code
// or from an unexpected HTTP status, its text names the cause.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>

namespace http {

// The platform error codes the client raises itself; error_texts() holds
// their texts, among those of the other codes.
enum class error_t : std::int32_t {
  out_of_memory = 8, insufficient_buffer = 122,
  timeout = 12002, invalid_url = 12005, unrecognized_scheme = 12006, name_not_resolved = 12007,
  cannot_connect = 12029, invalid_server_response = 12152, redirect_failed = 12156, secure_failure = 12175,
  response_too_large = 12184,
};

class http_error_t : public std::exception {
 public:
  // From a platform error code: "Win32 Error(<code>) <table text>", or for a
  // code outside the table "Win32 Error(<code>) : <system text>".
  explicit http_error_t(std::int32_t error_code);
  explicit http_error_t(error_t error) : http_error_t(static_cast<std::int32_t>(error)) {}

  // From an HTTP status: the status-text table's entry ("404 Not Found"),
  // empty for a status the table does not know. code() stays 0.
  static http_error_t from_status(std::uint32_t status);

  // A finished text with the code it belongs to (failures of the transfer
  // library that have no platform code of their own).
  http_error_t(std::string message, std::int32_t error_code);

  const char* what() const noexcept override { return message_.c_str(); }
  std::int32_t code() const noexcept { return code_; }

 private:
  std::string message_;
  std::int32_t code_ = 0;
};

// Platform error code -> description; built once, read-only afterwards.
const std::map<std::int32_t, std::string>& error_texts();

// HTTP status -> "<code> <reason>" (plus 1 and 2 for malformed responses).
const std::map<std::uint32_t, std::string>& status_texts();

// The system's own text for an error code outside error_texts().
std::string system_error_text(std::int32_t error_code);

}  // namespace http
