// The rules a seat of a fleet decides by alone: its share of a staged
// release, the servers it may fall back to, and what a signed manifest must
// prove about itself.
#include <gtest/gtest.h>

#include <set>

#include "common/sign/signature.h"
#include "updater/manifest_trust.h"
#include "updater/mirrors.h"
#include "updater/rollout.h"
#include "updater/signed_manifest.h"

namespace morvel {
namespace {

std::set<int> seats_in(unsigned percent, std::uint64_t version, int seats = 500) {
  std::set<int> in;
  for (int i = 0; i < seats; ++i) {
    if (in_rollout("seat-" + std::to_string(i), version, percent)) in.insert(i);
  }
  return in;
}

TEST(Rollout, AStableShareThatOnlyGrows) {
  const auto ten = seats_in(10, 7);
  // About a tenth of 500 seats; the hash is fixed, so this holds on every run.
  EXPECT_GT(ten.size(), 25u);
  EXPECT_LT(ten.size(), 80u);
  EXPECT_EQ(seats_in(10, 7), ten);  // the same seats each time
  const auto half = seats_in(50, 7);
  for (int seat : ten) EXPECT_TRUE(half.count(seat)) << "widening took seat " << seat << " back";
  EXPECT_EQ(seats_in(100, 7).size(), 500u);
  EXPECT_TRUE(seats_in(0, 7).empty());
  // Another release picks its own first seats.
  EXPECT_NE(seats_in(10, 8), ten);
}

TEST(Rollout, OnlyWholePercentagesAreRead) {
  EXPECT_EQ(parse_rollout(""), 100u);
  EXPECT_EQ(parse_rollout("0"), 0u);
  EXPECT_EQ(parse_rollout("10"), 10u);
  EXPECT_EQ(parse_rollout("100"), 100u);
  for (const char* bad : {"101", "-1", " 10", "10%", "1.5", "0x10", "1000"}) EXPECT_FALSE(parse_rollout(bad)) << bad;
}

TEST(Mirrors, AnAddressOnOneServerIsTriedOnEveryServerInListOrder) {
  const auto servers = parse_servers(" https://a.test/ ,https://b.test:8443,, https://c.test// ");
  ASSERT_EQ(servers, (std::vector<std::string>{"https://a.test", "https://b.test:8443", "https://c.test"}));
  EXPECT_EQ(mirror_urls("https://b.test:8443/update/x.xml", servers),
            (std::vector<std::string>{"https://a.test/update/x.xml", "https://b.test:8443/update/x.xml",
                                      "https://c.test/update/x.xml"}));
  // Elsewhere (a host the manifest names, a longer host name): that address alone.
  EXPECT_EQ(mirror_urls("https://cdn.test/f", servers), (std::vector<std::string>{"https://cdn.test/f"}));
  EXPECT_EQ(mirror_urls("https://a.test.evil/f", servers), (std::vector<std::string>{"https://a.test.evil/f"}));
  EXPECT_TRUE(parse_servers("").empty());
  // An https address never falls back to a plain http server; a plain one may go either way.
  const auto mixed = parse_servers("https://a.test,http://b.test");
  EXPECT_EQ(mirror_urls("https://a.test/m.xml", mixed), (std::vector<std::string>{"https://a.test/m.xml"}));
  EXPECT_EQ(mirror_urls("http://b.test/m.xml", mixed),
            (std::vector<std::string>{"https://a.test/m.xml", "http://b.test/m.xml"}));
}

TEST(SignedManifest, ASignatureHoldsOnlyForItsPurposeAndAFreshVersion) {
  const sign::key_pair_t key = sign::generate_key_pair();
  const auto keys = sign::parse_public_keys(key.public_base64);
  ASSERT_TRUE(keys);
  const std::time_t now = 1'700'000'000;
  const auto manifest = [&](const std::string& attrs) {
    return "<?xml version=\"1.0\"?>\n<filelist " + attrs + "><file name=\"%root%\\a\"/></filelist>\n";
  };
  const std::string good_attrs = "purpose=\"client\" version=\"5\" expires=\"" + format_utc(now + 60) + "\"";
  const std::string good = manifest(good_attrs);
  const auto claims = check_signed_manifest(good, sign::sign_base64(key.private_pem, good), *keys, purpose_client,
                                            now, 5);
  EXPECT_EQ(claims.version, 5u);
  EXPECT_EQ(claims.rollout, 100u);

  const struct {
    const char* what;
    std::string attrs;
    std::string purpose;
    std::optional<std::uint64_t> accepted;
    std::string refusal;
  } cases[] = {
      {"the self-update manifest offered as the client's", "purpose=\"self\" version=\"5\" expires=\"" +
           format_utc(now + 60) + "\"", purpose_client, std::nullopt, "purpose[self] is not client"},
      {"the client's offered as the netbar one", good_attrs, purpose_netbar, std::nullopt,
       "purpose[client] is not netbar"},
      {"no purpose (signed before purposes were named)", "version=\"5\" expires=\"" + format_utc(now + 60) + "\"",
       purpose_client, std::nullopt, "no purpose"},
      {"expired", "purpose=\"client\" version=\"5\" expires=\"" + format_utc(now) + "\"", purpose_client,
       std::nullopt, "expired[" + format_utc(now) + "]"},
      {"older than accepted", good_attrs, purpose_client, 6, "version[5] older than accepted[6]"},
      {"no version", "purpose=\"client\" expires=\"" + format_utc(now + 60) + "\"", purpose_client, std::nullopt,
       "no version"},
      {"a share that is no percentage", good_attrs + " rollout=\"ten\"", purpose_client, std::nullopt,
       "bad rollout[ten]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = manifest(c.attrs);
    try {
      check_signed_manifest(body, sign::sign_base64(key.private_pem, body), *keys, c.purpose, now, c.accepted);
      ADD_FAILURE() << "accepted";
    } catch (const manifest_refused_t& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
  // The purpose is inside the signed bytes: changing it breaks the signature.
  std::string relabelled = good;
  relabelled.replace(relabelled.find("\"client\""), 8, "\"netbar\"");
  try {
    check_signed_manifest(relabelled, sign::sign_base64(key.private_pem, good), *keys, purpose_netbar, now,
                          std::nullopt);
    ADD_FAILURE() << "accepted";
  } catch (const manifest_refused_t& e) {
    EXPECT_EQ(std::string(e.what()), "bad signature");
  }
}

}  // namespace
}  // namespace morvel
