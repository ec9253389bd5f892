// What a manifest states about itself on its root element, and the checks a
// signed manifest passes before anything else of it is read: a signature by
// a trusted key over its exact bytes, what it is for, when it stops being
// valid and whether it is older than one accepted before.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sign/signature.h"

namespace morvel {

// The purpose attribute of each signed manifest: a signature for one is
// never taken for another (the updater's own files for the client's, say).
inline constexpr const char* purpose_self = "self";      // update.xml, also the updater program's source
inline constexpr const char* purpose_client = "client";  // latest.xml
inline constexpr const char* purpose_netbar = "netbar";  // nblatest.xml

struct manifest_claims_t {
  std::optional<std::uint64_t> version;  // nullopt: none, or not a number
  std::string expires;                   // as written
  std::string purpose;
  unsigned rollout = 100;                // percent of the seats
};

// The root's attributes. Raises manifest_refused_t for a rollout that is not
// a whole percentage (a seat must not guess what the publisher meant).
manifest_claims_t read_claims(std::string_view body);

struct manifest_entry_t {
  std::string name, url, sha256;
};

// The file entries, in document order; none for a document that does not load.
std::vector<manifest_entry_t> read_entries(std::string_view body);

// For a signed manifest: raises manifest_refused_t unless one line of
// signatures is a valid signature of body by one of keys, its purpose is
// purpose, expires lies after now and version is not below accepted.
manifest_claims_t check_signed_manifest(std::string_view body, std::string_view signatures,
                                        const sign::public_keys_t& keys, const std::string& purpose, std::time_t now,
                                        std::optional<std::uint64_t> accepted);

}  // namespace morvel
