// The machine's and the café's facts as pages read them, through the real
// dispatcher, with registry files written here.
#include "client/services/system_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "client/services/adapters.h"
#include "client/services/testing/page_client.h"
#include "client/services/testing/recorder.h"
#include "common/sys/system.h"

namespace morvel {
namespace {

using namespace morvel::testing;
using namespace std::string_literals;

// Key paths of the registry export the records are read from. ygx1 and ygx3 carry the same braced
// name, ygx3 under Wow6432Node, and morvel's key sits beneath ygx1's.
constexpr const char* ygx1 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}";
constexpr const char* ygx2 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\{BDC31FE5-0C98-4906-8CFF-A1784066604A}";
constexpr const char* ygx3 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\{3798BE84-4E13-4b81-B8CF-5063730FF905}";
constexpr const char* yjf = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\{2A951750-FCD4-4C2E-A5D8-D6920AA15B62}";
constexpr const char* morvel = "HKEY_LOCAL_MACHINE\\SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}\\kmorvelclient";

const std::string wangba_utf8 = "\xE7\xBD\x91\xE5\x90\xA7";  // the café's word, UTF-8
const std::string wangba_gbk = "\xCD\xF8\xB0\xC9";          // the same in GBK

// Each test gets its own temporary folder and a registry export whose path is published through
// ORBIN_HKLM_FILE. The variable is removed again when the fixture is destroyed.
class facts : public ::testing::Test {
 protected:
  // Members are built before this body runs, so client_ exists before ORBIN_HKLM_FILE is set. Each
  // test writes the file afterwards, and its calls read whatever the file holds at that moment.
  facts() : client_(options()) { ::setenv("ORBIN_HKLM_FILE", reg_.c_str(), 1); }
  ~facts() override { ::unsetenv("ORBIN_HKLM_FILE"); }
  // base_dir ends in '/' as options_t requires. The fixed 1920 by 1040 work area gives
  // get_sys_resolution_ratio a known answer.
  base_api_t::options_t options() {
    base_api_t::options_t o;
    o.base_dir = dir_.str() + "/";
    o.exit_windows = [](std::uint32_t) { return false; };
    o.work_area_size = [] { return std::pair<int, int>{1920, 1040}; };
    return o;
  }
  // Binary mode writes GBK bytes and line feeds exactly as given.
  void write_reg(const std::string& text) { std::ofstream(reg_, std::ios::binary) << text; }

  // Declaration order matters: reg_ is built from dir_, and client_'s options() reads dir_, so
  // both must follow it.
  temp_dir_t dir_{"facts"};
  fs::path reg_ = dir_.path() / "hklm.reg";
  page_client_t client_;
};

TEST_F(facts, netbar_records_combine_the_ygx_keys_value_by_value) {
  write_reg("Windows Registry Editor Version 5.00\n\n"s +
            "[" + ygx1 + "]\n\"netbarname\"=\"" + wangba_utf8 + "一号\"\n\n" +
            "[" + ygx2 + "]\n\"nbid\"=\"4401\"\n\"netbarname\"=\"second\"\n\n" +
            "[" + ygx3 + "]\n\"agid\"=\"77\"\n\"nbid\"=\"third\"\n\n" +
            "[" + yjf + "]\n\"nbid\"=\"j1\"\n\"nbname\"=\"jf\"\n\"agid\"=\"ignored\"\n\n" +
            "[" + morvel + "]\n\"nid\"=\"m1\"\n\"name\"=\"mv\"\n\"agid\"=\"9\"\n");
  // The ygx record takes each value from the first key that has it. id is 4401 from ygx2, because
  // ygx1 lacks nbid and ygx3's "third" comes later. netbar_name comes from ygx1 over ygx2's
  // "second", and agid only exists in ygx3.
  const Json::Value all = client_.call_json("query_netbar_info", "");
  EXPECT_EQ(all["code"].asInt(), 0);
  const Json::Value& ygx = all["data"]["ygx"];
  EXPECT_EQ(ygx["id"].asString(), "4401");
  EXPECT_EQ(ygx["netbar_name"].asString(), wangba_utf8 + "一号");
  EXPECT_EQ(ygx["agid"].asString(), "77");
  // The yjf record holds only id and netbar_name, so its "agid" value is dropped.
  EXPECT_EQ(all["data"]["yjf"].getMemberNames(), (std::vector<std::string>{"id", "netbar_name"}));
  EXPECT_EQ(all["data"]["yjf"]["netbar_name"].asString(), "jf");
  EXPECT_EQ(all["data"]["morvel"]["id"].asString(), "m1");
  EXPECT_EQ(all["data"]["morvel"]["agid"].asString(), "9");
  // The single-record commands answer exactly the records found in the combined one.
  EXPECT_EQ(client_.call_json("query_ygx_netbar_info", "")["data"], ygx);
  EXPECT_EQ(client_.call_json("query_jf_netbar_info", "")["data"], all["data"]["yjf"]);
}

TEST_F(facts, names_written_in_gbk_arrive_as_utf8) {
  // An old-style export in the café software's code page, and text values
  // stored as raw bytes in a UTF-8 export.
  write_reg("REGEDIT4\n\n["s + morvel + "]\n\"name\"=\"" + wangba_gbk + "\"\n");
  // The REGEDIT4 value is in GBK and must arrive converted to the UTF-8 form of the same word.
  EXPECT_EQ(client_.call_json("query_netbar_info", "")["data"]["morvel"]["netbar_name"].asString(), wangba_utf8);
  // hex: values end in a 00 byte. The first holds the GBK word, the second bytes that fit neither
  // encoding.
  write_reg("Windows Registry Editor Version 5.00\n\n["s + yjf + "]\n\"nbname\"=hex:cd,f8,b0,c9,00\n" +
            "\"nbid\"=hex:ff,fe,fd,00\n");
  const Json::Value yjf_record = client_.call_json("query_jf_netbar_info", "")["data"];
  EXPECT_EQ(yjf_record["netbar_name"].asString(), wangba_utf8);
  // Bytes that are neither UTF-8 nor GBK give the empty text, never broken text.
  EXPECT_EQ(yjf_record["id"].asString(), "");
}

// A missing file and each damaged file must still give code 0, with every field of the records
// present but empty.
TEST_F(facts, missing_truncated_or_foreign_registry_files_give_empty_records) {
  const std::string full = "Windows Registry Editor Version 5.00\n\n["s + morvel + "]\n\"nid\"=\"m1\"\n\"name\"=\"mv\"\n";
  std::string utf16be;
  // Each character is preceded by a NUL byte, giving a big-endian UTF-16 copy of the full export.
  for (char c : full) utf16be += "\0"s + c;
  const std::string files[] = {
      "",                               // empty
      full.substr(0, 20),               // cut inside the header
      full.substr(0, full.size() - 9),  // cut inside a value
      utf16be,                          // an encoding the registry never uses
      std::string(5000, '\xff'),
  };
  const Json::Value empty_record = [] {
    Json::Value r(Json::objectValue);
    r["id"] = "";
    r["netbar_name"] = "";
    r["agid"] = "";
    return r;
  }();
  // Removing the file first covers the case where no export exists at all.
  fs::remove(reg_);
  Json::Value all = client_.call_json("query_netbar_info", "");
  EXPECT_EQ(all["data"]["ygx"], empty_record);
  EXPECT_EQ(all["data"]["morvel"], empty_record);
  for (const auto& f : files) {
    write_reg(f);
    all = client_.call_json("query_netbar_info", "");
    EXPECT_EQ(all["code"].asInt(), 0);
    EXPECT_EQ(all["data"]["ygx"], empty_record);
    EXPECT_EQ(all["data"]["morvel"]["netbar_name"].asString(), "") << f.size();
    EXPECT_EQ(all["data"]["yjf"]["id"].asString(), "");
  }
}

// A copy of VERSIONED_PROGRAM in the test folder is named as the current process and started. The
// test waits until one instance of that name is counted before querying.
TEST_F(facts, system_info_reports_the_client_itself) {
  // A copy of a program with a version note, named like the client and running.
  fs::copy_file(VERSIONED_PROGRAM, dir_.path() / "orbin_cli_probe");
  const std::string name = "orbin_cli_probe";
  client_.api().set_current_process(name, "");
  const auto child = run_in_default_desktop((dir_.path() / name).string(), "", true);
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait_count(name, 1));

  const Json::Value r = client_.call_json("query_system_info", "");
  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  EXPECT_EQ(r["code"].asInt(), 0);
  const Json::Value& d = r["data"];
  EXPECT_EQ(d["family_ver"].asString(), "8.8.8.8");
  EXPECT_EQ(d["cli_version"].asString(), "3.1.4.1");
  EXPECT_EQ(d["mac"].asString(), netbios_mac());
  EXPECT_EQ(d["sys_ver"].asString(), version_summary());
  // cpu must come back as a floating-point number, not an integer, even when its value is whole.
  EXPECT_TRUE(d["cpu"].isDouble());
  EXPECT_GE(d["cpu"].asDouble(), 0.0);
  EXPECT_GT(d["memory"].asUInt64(), 0u);

  // Not running: -1 and 0.
  ASSERT_TRUE(wait_count(name, 0));
  const Json::Value gone = client_.call_json("query_system_info", "");
  EXPECT_EQ(gone["data"]["cpu"].asDouble(), -1.0);
  EXPECT_EQ(gone["data"]["memory"].asUInt64(), 0u);
}

TEST_F(facts, computer_info_path_work_area_and_the_empty_answers) {
  const Json::Value c = client_.call_json("query_computer_info", "");
  EXPECT_EQ(c["data"]["ip"].asString(), computer_ip());
  EXPECT_EQ(c["data"]["mac"].asString(), netbios_mac());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(c["data"]["name"].asString(), host);

  // app_path ignores its argument and answers base_dir, trailing slash included.
  EXPECT_EQ(client_.call_json("app_path", "x")["data"]["path"].asString(), dir_.str() + "/");
  // Compared as exact text: h precedes w because keys are written in ascending order.
  EXPECT_EQ(client_.call("get_sys_resolution_ratio", ""), R"({"code":0,"data":{"h":1040,"w":1920},"msg":""})");
  for (const char* name : {"query_hwinfo", "query_hero_location", "query_index_url"}) {
    // These commands answer the empty text, not a reply, whatever argument they get.
    EXPECT_EQ(client_.call(name, "anything"), "") << name;
  }
}

TEST(adapters, the_address_is_that_of_the_first_wired_ethernet_adapter_only) {
  // The fields that decide each case, as the case comments show, are the type, the wireless flag,
  // the up flag and the hardware address length. lo's type 772 is the one the final check looks
  // for.
  const adapter_t lo{"lo", 1, 772, false, true, 6, {"127.0.0.1"}};
  const adapter_t wifi{"wlan0", 2, 1, true, true, 6, {"192.168.1.5"}};
  const adapter_t eth{"eth0", 3, 1, false, true, 6, {"10.0.0.2", "10.0.0.3"}};
  const adapter_t bare{"eth1", 4, 1, false, true, 6, {}};
  const adapter_t odd{"ib0", 5, 1, false, true, 20, {"10.9.9.9"}};
  const adapter_t down{"ifb0", 6, 1, false, false, 6, {}};
  struct case_t {
    std::vector<adapter_t> list;
    std::string ip;
  } cases[] = {
      {{lo, wifi}, ""},              // wireless only
      {{lo, wifi, eth, bare}, "10.0.0.2"},
      {{bare, eth}, ""},             // only the first wired adapter is looked at
      {{odd, eth}, "10.0.0.2"},      // a hardware address of another length does not count
      {{down, eth}, "10.0.0.2"},     // nor does an adapter that is down
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_ethernet_ip(c.list), c.ip);
  // This machine's list is ordered by index and holds the loopback adapter.
  const auto real = list_adapters();
  // The list from list_adapters must be ordered by index, since first_ethernet_ip takes the first
  // match.
  EXPECT_TRUE(std::is_sorted(real.begin(), real.end(), [](auto& a, auto& b) { return a.index < b.index; }));
  EXPECT_TRUE(std::any_of(real.begin(), real.end(), [](auto& a) { return a.type == 772; }));
}

}  // namespace
}  // namespace morvel
