/*
 * Builds JSON records of the café's identity from text values under fixed local-machine registry
 * keys. Each value is cut at its first zero byte and then made UTF-8, with bytes that are not
 * valid UTF-8 read as GBK. The ygx record tries three keys for each value. The yjf and morvel
 * records read one key each.
 */
#include "client/services/netbar_info.h"

#include "common/sys/system.h"
#include "common/sys/text.h"

namespace morvel {

namespace {

constexpr const char* ygx_keys[] = {
    "SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}",
    "SOFTWARE\\{BDC31FE5-0C98-4906-8CFF-A1784066604A}",
    "SOFTWARE\\Wow6432Node\\{3798BE84-4E13-4b81-B8CF-5063730FF905}",
};
constexpr const char* yjf_key = "SOFTWARE\\Wow6432Node\\{2A951750-FCD4-4C2E-A5D8-D6920AA15B62}";
constexpr const char* morvel_key = "SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}\\kmorvelclient";

// Returns the first non-empty text among the keys, in listed order, so each value name is looked
// up on its own. It is empty when every key lacks the value.
std::string ygx_value(const char* name) {
  for (const char* key : ygx_keys) {
    std::string text = hklm_text(key, name);
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

std::string hklm_text(const std::string& key, const std::string& value) {
  std::string bytes = read_hklm_value(key, value);
  // Cutting at the first zero drops the terminator and anything after it; for example, the bytes
  // a, b, zero become "ab".
  const auto zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

std::string registry_to_utf8(const std::string& text) {
  if (is_valid_utf8(text)) return text;
  return from_gbk(text);
}

Json::Value ygx_netbar_record() {
  Json::Value r(Json::objectValue);
  r["id"] = registry_to_utf8(ygx_value("nbid"));
  r["netbar_name"] = registry_to_utf8(ygx_value("netbarname"));
  r["agid"] = registry_to_utf8(ygx_value("agid"));
  return r;
}

Json::Value yjf_netbar_record() {
  Json::Value r(Json::objectValue);
  r["id"] = registry_to_utf8(hklm_text(yjf_key, "nbid"));
  r["netbar_name"] = registry_to_utf8(hklm_text(yjf_key, "nbname"));
  return r;
}

Json::Value morvel_netbar_record() {
  Json::Value r(Json::objectValue);
  r["id"] = registry_to_utf8(hklm_text(morvel_key, "nid"));
  r["netbar_name"] = registry_to_utf8(hklm_text(morvel_key, "name"));
  r["agid"] = registry_to_utf8(hklm_text(morvel_key, "agid"));
  return r;
}

}  // namespace morvel
