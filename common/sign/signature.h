// Detached Ed25519 signatures and SHA-256 sums of published updates, on
// OpenSSL's EVP interface. Keys and signatures travel as one line of base64:
// a public key is its raw 32 bytes, a signature its raw 64 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sign {

// Standard base64 with padding, no line breaks.
std::string to_base64(std::string_view bytes);
// nullopt for anything that is not exactly that form.
std::optional<std::string> from_base64(std::string_view text);

// Raw 32-byte Ed25519 public keys.
using public_keys_t = std::vector<std::string>;

// One or more base64 public keys separated by commas (spaces around them are
// ignored). nullopt when any of them is not a 32-byte key, or none is given.
std::optional<public_keys_t> parse_public_keys(std::string_view text);

// Whether signatures (one or more lines, each one signature in base64;
// white space around them allowed) hold a valid Ed25519 signature of message
// by one of the keys. Several lines let a publication carry the signatures of
// an old and a new key while a fleet moves from one to the other.
bool verify(const public_keys_t& keys, std::string_view message, std::string_view signatures);

struct key_pair_t {
  std::string private_pem;  // PKCS#8 PEM
  std::string public_base64;
};

// A fresh key pair. Raises std::runtime_error when OpenSSL fails.
key_pair_t generate_key_pair();

// The base64 signature of message by the PEM private key. Raises
// std::runtime_error for a key that is not an Ed25519 private key.
std::string sign_base64(const std::string& private_pem, std::string_view message);

// The public key (base64) of a PEM private key; raises like sign_base64.
std::string public_key_of(const std::string& private_pem);

// SHA-256 fed piece by piece (a download as it arrives).
class sha256_t {
 public:
  sha256_t();
  ~sha256_t();
  sha256_t(const sha256_t&) = delete;
  sha256_t& operator=(const sha256_t&) = delete;
  void update(const void* data, std::size_t size);
  // Lower-case hex of what was fed; the sum starts again empty after it.
  std::string final_hex();
  // Drops what was fed.
  void reset();

 private:
  void* ctx_;  // EVP_MD_CTX
};

// Lower-case hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);
// Of a file's content, read in large blocks; empty when it cannot be read.
std::string file_sha256_hex(const std::string& path);

}  // namespace sign
