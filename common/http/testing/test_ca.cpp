/*
 * Builds certificates at run time with OpenSSL. The constructor makes a P-256 key and a
 * self-signed authority certificate and writes both as PEM. issue then signs server certificates
 * with that key, giving each a fresh key and the next serial. The authority key, certificate and
 * serial counter live in impl until destruction. temp_dir_t supplies a unique folder to write into
 * and removes it afterwards.
 */
#include "common/http/testing/test_ca.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace http::testing {

namespace {

// Deleters let unique_ptr free OpenSSL objects on every path, including when check throws partway
// through building a certificate.
struct key_free_t {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct cert_free_t {
  void operator()(X509* c) const { X509_free(c); }
};
using key_ptr = std::unique_ptr<EVP_PKEY, key_free_t>;
using cert_ptr = std::unique_ptr<X509, cert_free_t>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

key_ptr new_key() {
  key_ptr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject certificates must be set in the context so that "keyid:always" can read
  // the issuer's subject key identifier and "hash" can read the subject's key.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so the extension built here is freed right away; -1 appends
  // at the end.
  X509_EXTENSION_free(ext);
}

cert_ptr new_cert(EVP_PKEY* key, const std::string& common_name, long serial) {
  cert_ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version values count from 0, so 2 marks an X.509 v3 certificate, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from one hour before now until seven days after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "w");
  check(out != nullptr, "open output file");
  // A null cert means "write the key". The key is written unencrypted because no cipher or
  // passphrase is given.
  const bool ok = cert != nullptr ? PEM_write_X509(out, cert) == 1
                                  : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The file is closed before check can throw, so a failed write still releases the handle.
  std::fclose(out);
  check(ok, "write PEM");
}

}  // namespace

struct test_ca_t::impl {
  key_ptr key;
  cert_ptr cert;
  // Serial 1 goes to the authority, so issued certificates start at 2. The counter is mutable so
  // that the const issue can advance it.
  mutable long next_serial = 2;
};

test_ca_t::test_ca_t(std::filesystem::path folder) : folder_(std::move(folder)), impl_(new impl) {
  impl_->key = new_key();
  impl_->cert = new_cert(impl_->key.get(), "orbin test authority", 1);
  X509* c = impl_->cert.get();
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(c, X509_get_subject_name(c));
  add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // This identifier is what "keyid:always" copies into each issued certificate's authority key
  // identifier, so it must be added before any issue call.
  add_ext(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "sign authority");
  write_pem(folder_ / "ca.pem", c, nullptr);
  write_pem(folder_ / "ca.key", nullptr, impl_->key.get());
}

test_ca_t::~test_ca_t() { delete impl_; }

std::string test_ca_t::ca_file() const { return (folder_ / "ca.pem").string(); }

tls_files_t test_ca_t::issue(const std::string& stem, const std::vector<std::string>& names) const {
  check(!names.empty(), "certificate needs a name");
  key_ptr key = new_key();
  // The first name becomes the common name; all names, including the first, go into the subject
  // alternative names below.
  cert_ptr cert = new_cert(key.get(), names.front(), impl_->next_serial++);
  X509* c = cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(impl_->cert.get()));
  std::string alt;
  for (const auto& n : names) {
    in_addr address{};
    if (!alt.empty()) alt += ",";
    alt += (inet_pton(AF_INET, n.c_str(), &address) == 1 ? "IP:" : "DNS:") + n;
  }
  add_ext(c, impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(c, impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(c, impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(c, impl_->cert.get(), NID_subject_alt_name, alt);
  add_ext(c, impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "sign certificate");
  tls_files_t files{(folder_ / (stem + ".pem")).string(), (folder_ / (stem + ".key")).string()};
  write_pem(files.cert_file, c, nullptr);
  write_pem(files.key_file, nullptr, key.get());
  return files;
}

temp_dir_t::temp_dir_t() {
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer, and
  // the pattern then holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "orbin-test-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  path_ = pattern;
}

temp_dir_t::~temp_dir_t() {
  // The error_code overload keeps removal failures from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace http::testing
