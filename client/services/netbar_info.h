// The café's facts, from the values its management software leaves in the
// local-machine registry: one record per kind of software.
#pragma once

#include <json/json.h>

#include <string>

namespace morvel {

// A registry value as text: its bytes up to the first zero (strings carry
// their terminating zero). Empty when the value is missing.
std::string hklm_text(const std::string& key, const std::string& value);

// Registry text as page text: UTF-8 as it is; other bytes are read as GBK,
// which the café software of other workstations writes; empty when neither fits.
std::string registry_to_utf8(const std::string& text);

// {"id","netbar_name","agid"}; each value read through the three "ygx" keys
// in turn, so they may come from different keys.
Json::Value ygx_netbar_record();
// {"id","netbar_name"}.
Json::Value yjf_netbar_record();
// {"id","netbar_name","agid"}.
Json::Value morvel_netbar_record();

}  // namespace morvel
