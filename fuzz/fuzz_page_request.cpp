// The page server's request-head parser and its target-to-path rule. The
// head is parsed twice, whole and in arbitrary pieces, and both must agree,
// under the server's head limits or (for an even piece size) small ones
// that short inputs reach; a complete head keeps within them; a path the rule hands out must stay below the served folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "client/browser/page_server/request_parser.h"
#include "client/browser/page_server/request_path.h"

using namespace morvel::page;

namespace {

void check_path(const std::string& target) {
  const auto path = relative_path_from_target(target);
  if (!path) return;
  if (!path->empty() && path->front() == '/') std::abort();
  if (path->find('\0') != std::string::npos || path->find('\\') != std::string::npos) std::abort();
  std::size_t start = 0;
  while (start <= path->size()) {
    const std::size_t end = std::min(path->find('/', start), path->size());
    const std::string segment = path->substr(start, end - start);
    if (segment == "..") std::abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 32);
  head_limits_t limits;
  if (piece % 2 == 0) limits = head_limits_t{piece * 4, piece * 32};
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  request_parser_t whole_parser(limits);
  request_t whole;
  std::size_t whole_head = 0;
  const auto whole_result = whole_parser.parse(bytes, whole, whole_head);

  request_parser_t split_parser(limits);
  request_t split;
  std::size_t split_head = 0;
  auto split_result = request_parser_t::result_t::incomplete;
  for (std::size_t have = std::min(piece, bytes.size());; have = std::min(have + piece, bytes.size())) {
    split.clear();
    split_result = split_parser.parse(std::string_view(bytes).substr(0, have), split, split_head);
    if (split_result != request_parser_t::result_t::incomplete || have == bytes.size()) break;
  }
  if (split_result != whole_result) std::abort();
  if (whole_result == request_parser_t::result_t::complete) {
    if (split_head != whole_head || whole_head > bytes.size() || whole_head > limits.head) std::abort();
    if (split.method != whole.method || split.target != whole.target ||
        split.headers.size() != whole.headers.size() || split.keep_alive != whole.keep_alive ||
        split.content_length != whole.content_length) {
      std::abort();
    }
    check_path(whole.target);
  }
  check_path(bytes);
  return 0;
}
