#include <iconv.h>

#include <cerrno>
#include <string>

#include "common/sys/text.h"

namespace morvel {

namespace {

// iconv state is per conversion, so each call opens its own converter; that
// keeps the functions safe on every thread at once.
std::string convert(const char* to, const char* from, std::string_view in) {
  if (in.empty()) return {};
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = 0;
  bool ok = true;
  for (;;) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    const std::size_t r = src_left == 0 ? ::iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                        : ::iconv(cd, &src, &src_left, &dst, &dst_left);
    done = out.size() - dst_left;
    if (r != static_cast<std::size_t>(-1)) {
      if (src_left == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // invalid or incomplete input
    break;
  }
  ::iconv_close(cd);
  if (!ok) return {};
  out.resize(done);
  return out;
}

}  // namespace

std::string to_gbk(std::string_view utf8) { return convert("GBK", "UTF-8", utf8); }
std::string from_gbk(std::string_view gbk) { return convert("UTF-8", "GBK", gbk); }

}  // namespace morvel
