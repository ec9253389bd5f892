/*
 * Gathers facts about the machine, the client process and the café's records into page replies.
 * system_info_t answers each query from its options_t and from helper functions, mostly wrapping
 * the result with reply code 0. Callbacks in the options are tested before being called, so an
 * unset one yields empty text or zeros. query_hwinfo and query_hero_location return the empty
 * text, and query_index_url returns its callback's text as it is, without a reply around it.
 */
#include "client/services/system_info.h"

#include <unistd.h>

#include <climits>

#include "client/services/adapters.h"
#include "client/services/netbar_info.h"
#include "client/services/reply.h"
#include "common/config/version.h"
#include "common/sys/process.h"
#include "common/sys/system.h"
#include "common/sys/text.h"

namespace morvel {

system_info_t::system_info_t(options_t options) : options_(std::move(options)) {}

std::string system_info_t::query_system_info() {
  const std::string self = options_.current_process ? options_.current_process() : std::string();
  Json::Value data(Json::objectValue);
  data["sys_ver"] = version_summary();
  data["cpu"] = process_cpu_usage(self);
  // memory starts at 0, so a reading that leaves it untouched reports 0; the tests expect 0 once
  // the client has exited.
  std::uint64_t memory = 0;
  process_working_set(self, memory);
  // Json::UInt64 keeps the full 64-bit byte count instead of narrowing it to int.
  data["memory"] = Json::UInt64(memory);
  data["mac"] = netbios_mac();
  data["cli_version"] = self.empty() ? std::string("0.0.0.0") : file_version(options_.base_dir + self);
  data["family_ver"] = options_.family_ver;
  return reply(0, "", data);
}

std::string system_info_t::query_computer_info() {
  Json::Value data(Json::objectValue);
  data["ip"] = computer_ip();
  data["mac"] = netbios_mac();
  data["name"] = computer_name();
  return reply(0, "", data);
}

std::string system_info_t::query_hwinfo() { return {}; }
std::string system_info_t::query_hero_location() { return {}; }

std::string system_info_t::query_netbar_info() {
  Json::Value data(Json::objectValue);
  data["ygx"] = ygx_netbar_record();
  data["yjf"] = yjf_netbar_record();
  data["morvel"] = morvel_netbar_record();
  return reply(0, "", data);
}

std::string system_info_t::query_jf_netbar_info() { return reply(0, "", yjf_netbar_record()); }
std::string system_info_t::query_ygx_netbar_info() { return reply(0, "", ygx_netbar_record()); }

std::string system_info_t::query_index_url() {
  // Not wrapped by reply: the page gets the callback's text itself, or empty text when no callback
  // is set.
  return options_.index_url_text ? options_.index_url_text() : std::string();
}

std::string system_info_t::app_path() {
  // Carried as it is: the reply reaches the page unescaped, so the page reads
  // the folder itself.
  std::string path = options_.base_dir;
  // Raw line feeds are dropped before to_utf8 so the folder text cannot split the reply's single
  // line.
  std::erase(path, '\n');
  Json::Value data(Json::objectValue);
  data["path"] = to_utf8(path);
  return reply(0, "", data);
}

std::string system_info_t::get_sys_resolution_ratio() {
  // An unset callback answers 0 by 0, matching the options' documented default.
  const auto [w, h] = options_.work_area_size ? options_.work_area_size() : std::pair<int, int>{0, 0};
  Json::Value data(Json::objectValue);
  data["w"] = w;
  data["h"] = h;
  return reply(0, "", data);
}

std::string computer_name() {
  // The buffer is zeroed and gethostname is given one byte less than its size, so a final NUL
  // remains even if a long name is cut without one.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return to_utf8(name);
}

}  // namespace morvel
