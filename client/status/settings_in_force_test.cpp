#include "client/status/settings_in_force.h"

#include <gtest/gtest.h>

namespace morvel::status {
namespace {

const setting_in_force_t* find(const std::vector<setting_in_force_t>& all, const std::string& file,
                               const std::string& key, bool ignored = false) {
  for (const auto& s : all) {
    if (s.file == file && s.key == key && s.ignored == ignored) return &s;
  }
  return nullptr;
}

// The first layer holding a key wins, except that a user's file never sets
// what only the operator may; each file's layers stand apart.
TEST(SettingsInForce, LayersAndSources) {
  const std::vector<settings_layer_t> layers = {
      {"config.ini", "user", "/u", "[web]\nwnd_pop=on\nTrusted_Origins=http://evil\n[update]\nserver=http://evil\n", true},
      {"config.ini", "operator", "/etc", "[web]\ntrusted_origins=https://portal\nWND_POP=off\n", false},
      {"config.ini", "shipped", "/opt", "[web]\nwnd_pop=off\nscale=off\n[update]\nserver=https://up\n", false},
      {"update.ini", "shipped", "/opt/u", "[update]\nserver=https://other\n", false},
  };
  const auto all = settings_in_force(layers);
  struct want_t {
    const char* file;
    const char* key;
    const char* value;
    const char* role;
  } wants[] = {
      {"config.ini", "wnd_pop", "on", "user"},
      {"config.ini", "trusted_origins", "https://portal", "operator"},
      {"config.ini", "scale", "off", "shipped"},
      {"config.ini", "server", "https://up", "shipped"},
      {"update.ini", "server", "https://other", "shipped"},
  };
  for (const auto& w : wants) {
    const auto* s = find(all, w.file, w.key);
    ASSERT_NE(s, nullptr) << w.key;
    EXPECT_EQ(s->value, w.value) << w.key;
    EXPECT_EQ(s->role, w.role) << w.key;
  }
  for (const char* key : {"Trusted_Origins", "server"}) {
    const auto* s = find(all, "config.ini", key, true);
    ASSERT_NE(s, nullptr) << key;
    EXPECT_EQ(s->role, "user");
    EXPECT_NE(describe(*s).find("not used: only the operator may set it"), std::string::npos);
  }
  EXPECT_EQ(all.size(), 7u);  // one line per key in force, plus the two ignored
}

TEST(SettingsInForce, SecretsAreNeverShown) {
  struct case_t {
    const char* section;
    const char* key;
    const char* value;
    const char* shown;
  } cases[] = {
      {"user", "password", "hunter2", "(hidden)"},
      {"user", "Admin_PWD", "hunter2", "(hidden)"},
      {"cloud", "access_token", "abc", "(hidden)"},
      {"cloud", "client_secret", "abc", "(hidden)"},
      {"web", "session_cookie", "abc", "(hidden)"},
      {"cloud", "api_key", "abc", "(hidden)"},
      {"cloud", "note", "-----BEGIN PRIVATE KEY-----", "(hidden)"},
      {"update", "public_key", "AAAA, BBBB", "(2 keys, see update.key)"},
      {"update", "public_key", "AAAA", "(1 key, see update.key)"},
      {"web", "trusted_origins", "https://portal", "https://portal"},
      {"config", "url", "http://x/?a=1", "http://x/?a=1"},
      {"update", "server", "https://op:hunter2@a.example/, https://b.example", "https://op:(hidden)@a.example/, https://b.example"},
      {"config", "url", "http://a.example/x@y:z", "http://a.example/x@y:z"},
      {"config", "url", "http://user@a.example:8080/", "http://user@a.example:8080/"},
      {"config", "url", "http://a:b@c:d@e/", "http://a:(hidden)@e/"},
  };
  for (const auto& c : cases) {
    setting_in_force_t s{"config.ini", c.section, c.key, c.value, "operator", "/etc/orbin/config.ini"};
    EXPECT_EQ(shown_value(s), c.shown) << c.key;
    if (std::string(c.shown) == "(hidden)") {
      EXPECT_EQ(describe(s).find(c.value), std::string::npos) << c.key;
    }
    EXPECT_EQ(describe(s).find("hunter2"), std::string::npos) << c.value;
  }
}

}  // namespace
}  // namespace morvel::status
