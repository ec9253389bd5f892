#include "common/http/http_error.h"

#include <cstring>

namespace http {

// Platform codes outside the table are errno values here; the C library's
// description is the system's text for them.
std::string system_error_text(std::int32_t error_code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace http
