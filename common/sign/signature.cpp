/*
 * Signs and verifies detached Ed25519 signatures, converts base64, and computes SHA-256 sums
 * through OpenSSL's EVP interface. Public keys and signatures move between calls as base64 text
 * that is decoded to raw bytes of fixed sizes. verify splits a signature text into lines and tries
 * each line against each key. Private keys arrive as PEM and pass through read_private, which
 * rejects any key type other than Ed25519. The unique_ptr deleters free the OpenSSL objects on
 * every path, including a throw.
 */
#include "common/sign/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace sign {

namespace {

// These are the raw Ed25519 sizes: a 32-byte public key and a 64-byte signature.
constexpr std::size_t key_size = 32;
constexpr std::size_t signature_size = 64;

struct pkey_free_t {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct md_ctx_free_t {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct bio_free_t {
  void operator()(BIO* b) const { BIO_free(b); }
};
using pkey_t = std::unique_ptr<EVP_PKEY, pkey_free_t>;
using md_ctx_t = std::unique_ptr<EVP_MD_CTX, md_ctx_free_t>;
using bio_t = std::unique_ptr<BIO, bio_free_t>;

// Only the standard alphabet is allowed here; '=' padding is handled separately by from_base64.
bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

pkey_t read_private(const std::string& pem) {
  // The memory BIO reads directly from pem without copying it, so it must be freed before pem is.
  // The local unique_ptr ensures this.
  bio_t bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("out of memory");
  pkey_t key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // A PEM holding any other key type is rejected, so signing and deriving a public key always use
  // Ed25519.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error("not an Ed25519 private key");
  }
  return key;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // The high nibble comes first, so the byte 0xab becomes "ab".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a terminating NUL. A
  // 32-byte key needs 45 bytes of room and returns 44, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // An '=' anywhere before the final padding fails this check, because base64_char rejects it.
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    if (!base64_char(text[i])) return std::nullopt;
  }
  std::string out(3 * text.size() / 4, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // A negative n means the decode failed.
  if (n < 0 || static_cast<std::size_t>(n) < pad) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::optional<public_keys_t> parse_public_keys(std::string_view text) {
  public_keys_t keys;
  while (true) {
    // An empty item, from empty text or a leading or trailing comma, fails from_base64, and the
    // whole list is then refused.
    const std::size_t comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    const auto raw = from_base64(item);
    if (!raw || raw->size() != key_size) return std::nullopt;
    keys.push_back(*raw);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

namespace {

bool verify_one(const public_keys_t& keys, std::string_view message, std::string_view signature) {
  const auto sig = from_base64(signature);
  // The signature must decode to exactly 64 bytes before any key is tried.
  if (!sig || sig->size() != signature_size) return false;
  for (const auto& raw : keys) {
    // A fresh key and context are built for each key. A key that OpenSSL will not load is skipped,
    // and the next one is tried.
    pkey_t key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    md_ctx_t ctx(EVP_MD_CTX_new());
    if (!key || !ctx) continue;
    // Ed25519 requires the one-shot EVP_DigestVerify with no digest given, so the init passes a
    // null digest.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) continue;
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool verify(const public_keys_t& keys, std::string_view message, std::string_view signatures) {
  // A signature file is small; anything longer is not one.
  if (signatures.size() > 64 * 1024) return false;
  while (!signatures.empty()) {
    const std::size_t end = signatures.find('\n');
    // trim also removes '\r', so signature files with CRLF line endings verify.
    const std::string_view line = trim(signatures.substr(0, end));
    // Blank lines are skipped. The first line that verifies under any key ends the search, so a
    // damaged line does not spoil the good one after it.
    if (!line.empty() && verify_one(keys, message, line)) return true;
    if (end == std::string_view::npos) break;
    signatures.remove_prefix(end + 1);
  }
  return false;
}

key_pair_t generate_key_pair() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                   EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("key generation failed");
  }
  // Ownership of the new key passes to pkey_t, so any later throw frees it.
  pkey_t key(raw);
  bio_t bio(BIO_new(BIO_s_mem()));
  // The null cipher arguments write the private key unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("key encoding failed");
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, so assign copies it out before bio is freed at the end
  // of the function.
  const long n = BIO_get_mem_data(bio.get(), &data);
  key_pair_t pair;
  pair.private_pem.assign(data, static_cast<std::size_t>(n));
  // The public key is derived back from the PEM just written, through the same path as
  // public_key_of.
  pair.public_base64 = public_key_of(pair.private_pem);
  return pair;
}

std::string public_key_of(const std::string& private_pem) {
  const pkey_t key = read_private(private_pem);
  unsigned char pub[key_size];
  std::size_t len = sizeof pub;
  // The length is checked as well as the return code, so only a full 32-byte key is encoded.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != key_size) {
    throw std::runtime_error("no public key");
  }
  return to_base64(std::string_view(reinterpret_cast<const char*>(pub), len));
}

std::string sign_base64(const std::string& private_pem, std::string_view message) {
  const pkey_t key = read_private(private_pem);
  md_ctx_t ctx(EVP_MD_CTX_new());
  unsigned char sig[signature_size];
  std::size_t len = sizeof sig;
  // Ed25519 signs in one shot, with no digest passed to the init.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    throw std::runtime_error("signing failed");
  }
  return to_base64(std::string_view(reinterpret_cast<const char*>(sig), len));
}

// ctx_ is held as void* so that the header needs no OpenSSL include; reset() sets the context up
// for SHA-256.
sha256_t::sha256_t() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::runtime_error("out of memory");
  reset();
}

sha256_t::~sha256_t() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void sha256_t::reset() {
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 unavailable");
  }
}

void sha256_t::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::string sha256_t::final_hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  // Resetting after the final step makes the object ready for a new sum. A second final_hex with
  // nothing fed in between returns the hash of empty input.
  reset();
  return hex(md, len);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // On failure the empty string is returned, which cannot be mistaken for a 64-character hex sum.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  return hex(md, len);
}

std::string file_sha256_hex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  md_ctx_t ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // Large blocks keep the system calls few; the file is never held whole.
  constexpr std::size_t block = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.get(), block);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed read, init or update gives the same empty result as a file that cannot be opened.
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  return hex(md, len);
}

}  // namespace sign
