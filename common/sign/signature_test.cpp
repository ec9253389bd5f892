/*
 * Checks Ed25519 signing and verification with freshly generated keys, including key lists,
 * several signature lines and damaged input. It also checks that keys and signatures made by the
 * openssl command line are accepted. Malformed key lists must be refused, and SHA-256 must agree
 * across whole buffers, files and piecewise feeding.
 */
#include "common/sign/signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/config/whole_file.h"

namespace sign {
namespace {

namespace fs = std::filesystem;

TEST(Signature, SignsAndVerifiesOnlyTheExactBytesByTheKey) {
  const key_pair_t a = generate_key_pair();
  const key_pair_t b = generate_key_pair();
  const std::string message = "<filelist version=\"3\"/>\n";
  const std::string sig = sign_base64(a.private_pem, message);
  const auto a_only = parse_public_keys(a.public_base64);
  // Spaces around the comma are ignored, and the key order does not matter for verification.
  const auto both = parse_public_keys(" " + b.public_base64 + " , " + a.public_base64);
  const auto b_only = parse_public_keys(b.public_base64);
  ASSERT_TRUE(a_only && both && b_only);
  EXPECT_EQ(both->size(), 2u);
  EXPECT_TRUE(verify(*a_only, message, sig + "\n"));
  EXPECT_TRUE(verify(*both, message, sig));
  EXPECT_FALSE(verify(*b_only, message, sig));
  std::string changed = message;
  // Flipping the low bit of a single byte of the message must break the signature.
  changed[12] ^= 1;
  EXPECT_FALSE(verify(*a_only, changed, sig));
  EXPECT_FALSE(verify(*a_only, message, ""));
  // Dropping the first 4 characters still leaves a length that is a multiple of 4, but it decodes
  // to fewer than 64 bytes, so the signature is rejected.
  EXPECT_FALSE(verify(*a_only, message, sig.substr(4)));
  // Several signatures, one a line: any valid one by a trusted key suffices,
  // and a damaged line does not spoil a good one.
  const std::string by_b = sign_base64(b.private_pem, message);
  EXPECT_TRUE(verify(*b_only, message, sig + "\n" + by_b + "\n"));
  // "garbage" is 7 characters, not a multiple of 4, so it fails to decode. The blank line after it
  // is skipped, and a's signature then verifies.
  EXPECT_TRUE(verify(*a_only, message, "garbage\n\n" + sig));
  // Neither line verifies under b's key. The first is a's signature, and the second is b's
  // signature of a different message.
  EXPECT_FALSE(verify(*b_only, message, sig + "\n" + sign_base64(b.private_pem, changed) + "\n"));
  // Two signatures on one line put "==" padding in the middle, and that fails the alphabet check.
  EXPECT_FALSE(verify(*a_only, message, sig + sig));  // two on one line are no signature
  EXPECT_EQ(public_key_of(a.private_pem), a.public_base64);
  EXPECT_THROW(sign_base64("not a key", message), std::runtime_error);
}

TEST(Signature, KeysAndSignaturesMadeByTheOpenSslCommandLineVerify) {
  const fs::path dir = fs::temp_directory_path() / ("sign_cli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  std::ofstream(dir / "m.xml", std::ios::binary) << "<filelist/>\n";
  // The shell command makes a key, signs the raw file, writes the signature as one line of base64,
  // and takes the public key as the last 32 bytes of its DER form. It needs openssl and tail on
  // the PATH.
  const std::string cmd = "openssl genpkey -algorithm ed25519 -out " + d + "/k.pem && "
                          "openssl pkeyutl -sign -rawin -inkey " + d + "/k.pem -in " + d + "/m.xml -out " + d +
                          "/m.raw && openssl base64 -A -in " + d + "/m.raw -out " + d + "/m.xml.sig && "
                          "openssl pkey -in " + d + "/k.pem -pubout -outform DER | tail -c 32 | openssl base64 -A > " +
                          d + "/k.pub";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto keys = parse_public_keys(morvel::read_whole_file(dir / "k.pub"));
  ASSERT_TRUE(keys);
  EXPECT_TRUE(verify(*keys, morvel::read_whole_file(dir / "m.xml"), morvel::read_whole_file(dir / "m.xml.sig")));
  EXPECT_EQ(public_key_of(morvel::read_whole_file(dir / "k.pem")), morvel::read_whole_file(dir / "k.pub"));
  fs::remove_all(dir);
}

TEST(Signature, MalformedKeyListsAreRefused) {
  const std::string key = generate_key_pair().public_base64;
  // Each text must be refused. The list covers empty and blank text, a leading or trailing comma,
  // a truncated key, four extra characters, a character outside the alphabet, and keys of 31 and
  // 33 bytes.
  for (const std::string& text : std::vector<std::string>{"", " ", key + ",", "," + key, key.substr(0, 40), key + "AAAA", "*" + key.substr(1),
                                  to_base64(std::string(31, 'k')), to_base64(std::string(33, 'k'))}) {
    EXPECT_FALSE(parse_public_keys(text)) << text;
  }
}

TEST(Signature, Sha256OfBytesAndFiles) {
  // This is the standard SHA-256 test vector for "abc".
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const fs::path file = fs::temp_directory_path() / ("sha_" + std::to_string(::getpid()));
  // 3 MiB spans three of file_sha256_hex's 1 MiB read blocks.
  const std::string big(3 << 20, 'z');  // more than one read block
  std::ofstream(file, std::ios::binary) << big;
  EXPECT_EQ(file_sha256_hex(file.string()), sha256_hex(big));
  sha256_t piecewise;
  piecewise.update("garbage", 7);
  // reset must discard the "garbage" fed before it.
  piecewise.reset();
  // The data is fed in 1000-byte pieces, and the last piece is 728 bytes because 3145728 is 3145
  // times 1000 plus 728.
  for (std::size_t at = 0; at < big.size(); at += 1000) piecewise.update(big.data() + at, std::min<std::size_t>(1000, big.size() - at));
  EXPECT_EQ(piecewise.final_hex(), sha256_hex(big));
  EXPECT_EQ(piecewise.final_hex(), sha256_hex(""));
  fs::remove(file);
  // Once the file is removed, open fails and the result is empty.
  EXPECT_EQ(file_sha256_hex(file.string()), "");
}

}  // namespace
}  // namespace sign
