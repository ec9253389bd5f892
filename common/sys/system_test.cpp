/*
 * Tests the registry-file reader and the Linux system functions. One fixture file is read through
 * reg_read_value both as UTF-8 and as a UTF-16LE copy made by utf16le_file, against a table of key
 * and value names with expected raw bytes. read_hklm_value is driven through the ORBIN_HKLM_FILE
 * variable. The power checks call exit_windows only with logoff, which maps to no method, so the
 * machine is never asked to reboot or power off.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/config/version.h"
#include "common/sys/system.h"

namespace morvel {
namespace {

// UTF-8 (BMP only, enough for fixtures) -> UTF-16LE with byte order mark.
std::string utf16le_file(const std::string& utf8) {
  // The output begins with the little-endian byte order mark.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    // The input is taken to be valid UTF-8; the lead byte alone picks the length, and continuation
    // bytes are not checked.
    if (c < 0x80) cp = c, i += 1;
    else if (c < 0xE0) cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3F), i += 2;
    else cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3F), i += 3;
    // Each code point becomes one 16-bit unit, low byte first; code points above U+FFFF have no
    // form here.
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
  }
  return out;
}

// The later entries test removal: "Gone" is set and then deleted by =-, and SOFTWARE\Old is
// deleted by the [-...] line, so both read as empty, while the HKEY_CURRENT_USER section must stay
// invisible to local-machine lookups.
const char* const v5_file =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Netbar\\Info]\r\n"
    "\"Name\"=\"abc\"\r\n"
    "@=\"default\"\r\n"
    "\"Quote\"=\"a\\\"b\\\\c\"\r\n"
    "\"Shop\"=\"\xE7\xBD\x91\xE5\x90\xA7\"\r\n"  // "网吧"
    "\"Count\"=dword:0000012c\r\n"
    "\"Dir\"=hex(2):43,00,3a,00,5c,00,67,00,00,00\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03,ff\r\n"
    "\"Gone\"=\"x\"\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Netbar\\Info]\r\n"
    "\"Other\"=\"hive\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
    "\"v\"=\"1\"\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n";

TEST(RegFile, ReadsValuesOfUtf8AndUtf16Files) {
  using std::string;
  struct row_t { const char* key; const char* name; string want; };
  // Expected values are the stored bytes: dword 0x12c is little-endian 2c 01 00 00, strings keep
  // their terminating zero, hex(2) data comes back as narrow text ending in a zero, and a trailing
  // backslash on the key still finds the default value.
  const row_t rows[] = {
      {"SOFTWARE\\Netbar\\Info", "Name", string("abc\0", 4)},
      {"software\\netbar\\info", "NAME", string("abc\0", 4)},
      {"SOFTWARE\\Netbar\\Info\\", "", string("default\0", 8)},
      {"SOFTWARE\\Netbar\\Info", "Quote", string("a\"b\\c\0", 6)},
      {"SOFTWARE\\Netbar\\Info", "Shop", string("\xE7\xBD\x91\xE5\x90\xA7\0", 7)},
      {"SOFTWARE\\Netbar\\Info", "Count", string("\x2c\x01\0\0", 4)},
      {"SOFTWARE\\Netbar\\Info", "Dir", string("C:\\g\0", 5)},
      {"SOFTWARE\\Netbar\\Info", "Blob", string("\x01\x02\x03\xff", 4)},
      {"SOFTWARE\\Netbar\\Info", "Gone", ""},
      {"SOFTWARE\\Netbar\\Info", "Missing", ""},
      {"SOFTWARE\\Netbar\\Info", "Other", ""},
      {"SOFTWARE\\Old", "v", ""},
      {"SOFTWARE\\None", "Name", ""},
  };
  const string utf8 = v5_file;
  const string utf16 = utf16le_file(utf8);
  for (const auto& r : rows) {
    EXPECT_EQ(reg_read_value(utf8, r.key, r.name), r.want) << "utf-8 " << r.key << " " << r.name;
    EXPECT_EQ(reg_read_value(utf16, r.key, r.name), r.want) << "utf-16 " << r.key << " " << r.name;
  }
  // Old-style files keep text in hex form narrow; a file without a header is no registry file.
  EXPECT_EQ(reg_read_value("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"d\"=hex(2):41,42,00\n", "K", "d"),
            string("AB\0", 3));
  // The same content without a header line is refused.
  EXPECT_EQ(reg_read_value("[HKEY_LOCAL_MACHINE\\K]\n\"d\"=\"x\"\n", "K", "d"), "");
  // 1100 bytes is over the 1024-byte limit, so the value reads as empty.
  EXPECT_EQ(reg_read_value("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"big\"=\"" + string(1100, 'x') + "\"\n", "K", "big"),
            "");
}

TEST(RegFile, ReadHklmValueUsesTheConfiguredFile) {
  // The process id in the name keeps parallel test runs from sharing one file.
  const auto file = std::filesystem::temp_directory_path() / ("orbin_hklm_" + std::to_string(::getpid()) + ".reg");
  std::ofstream(file, std::ios::binary) << utf16le_file(v5_file);
  ::setenv("ORBIN_HKLM_FILE", file.c_str(), 1);
  EXPECT_EQ(hklm_file_path(), file.string());
  EXPECT_EQ(read_hklm_value("SOFTWARE\\Netbar\\Info", "Name"), std::string("abc\0", 4));
  std::filesystem::remove(file);
  // After the file is removed the same read gives empty, so the file is read on each call.
  EXPECT_EQ(read_hklm_value("SOFTWARE\\Netbar\\Info", "Name"), "");
  ::unsetenv("ORBIN_HKLM_FILE");
  EXPECT_EQ(hklm_file_path(), "/etc/orbin/hklm.reg");
}

TEST(System, PowerFlagsAndSummary) {
  EXPECT_EQ(exit_windows_method(ewx_shutdown), "PowerOff");
  EXPECT_EQ(exit_windows_method(ewx_shutdown | ewx_force), "PowerOff");
  EXPECT_EQ(exit_windows_method(ewx_poweroff), "PowerOff");
  EXPECT_EQ(exit_windows_method(ewx_reboot | ewx_force), "Reboot");
  EXPECT_EQ(exit_windows_method(ewx_logoff), "");
  EXPECT_FALSE(exit_windows(ewx_logoff));

  const std::string summary = version_summary();
  EXPECT_EQ(summary.rfind("system version: ", 0), 0u) << summary;
  EXPECT_TRUE(summary.ends_with(" application version: " + app_version())) << summary;

  const std::string mac = netbios_mac();
  EXPECT_FALSE(mac.empty());
  // Only digits are required, which holds both for a real address and for the "35" fallback.
  EXPECT_EQ(mac.find_first_not_of("0123456789"), std::string::npos) << mac;
}

}  // namespace
}  // namespace morvel
