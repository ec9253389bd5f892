/*
 * Reads a manifest's root attributes and file entries with pugixml, and gates a signed manifest:
 * check_signed_manifest verifies the signature over the exact bytes before read_claims parses
 * anything, then refuses on purpose, expiry or version, raising manifest_refused_t with the
 * reason.
 */
#include "updater/signed_manifest.h"

#include <pugixml.hpp>

#include "updater/manifest_trust.h"
#include "updater/rollout.h"

namespace morvel {

manifest_claims_t read_claims(std::string_view body) {
  manifest_claims_t claims;
  pugi::xml_document doc;
  // A body that does not parse yields default claims (no version, empty purpose, rollout 100),
  // which check_signed_manifest then refuses as "no purpose".
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) return claims;
  const pugi::xml_node root = doc.child("filelist");
  claims.version = parse_version(root.attribute("version").value());
  claims.expires = root.attribute("expires").value();
  claims.purpose = root.attribute("purpose").value();
  const std::string rollout = root.attribute("rollout").value();
  const auto percent = parse_rollout(rollout);
  if (!percent) throw manifest_refused_t("bad rollout[" + rollout + "]");
  claims.rollout = *percent;
  return claims;
}

std::vector<manifest_entry_t> read_entries(std::string_view body) {
  std::vector<manifest_entry_t> out;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) return out;
  // Without a filelist root this loop sees no children; a missing attribute reads as an empty
  // string.
  for (const pugi::xml_node file : doc.child("filelist").children("file")) {
    out.push_back({file.attribute("name").value(), file.attribute("url").value(), file.attribute("sha256").value()});
  }
  return out;
}

manifest_claims_t check_signed_manifest(std::string_view body, std::string_view signatures,
                                        const sign::public_keys_t& keys, const std::string& purpose, std::time_t now,
                                        std::optional<std::uint64_t> accepted) {
  // Nothing of a signed manifest is read before its signature holds.
  if (!sign::verify(keys, body, signatures)) throw manifest_refused_t("bad signature");
  const manifest_claims_t claims = read_claims(body);
  // Checked apart from the mismatch so an absent purpose gets its own reason.
  if (claims.purpose.empty()) throw manifest_refused_t("no purpose");
  if (claims.purpose != purpose) throw manifest_refused_t("purpose[" + claims.purpose + "] is not " + purpose);
  const auto expires = parse_utc(claims.expires);
  if (!expires) throw manifest_refused_t("no expires");
  // An expiry equal to now already counts as expired.
  if (*expires <= now) throw manifest_refused_t("expired[" + claims.expires + "]");
  if (!claims.version) throw manifest_refused_t("no version");
  // Without an accepted version any version passes; the accepted version itself passes too.
  if (accepted && *claims.version < *accepted) {
    throw manifest_refused_t("version[" + std::to_string(*claims.version) + "] older than accepted[" +
                             std::to_string(*accepted) + "]");
  }
  return claims;
}

}  // namespace morvel
