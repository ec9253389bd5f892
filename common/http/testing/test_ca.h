// A throw-away certificate authority for tests: made at run time, written as
// PEM files into a folder the test owns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace http::testing {

struct tls_files_t {
  std::string cert_file;  // PEM certificate
  std::string key_file;   // PEM private key
};

class test_ca_t {
 public:
  // Creates the authority's key and self-signed certificate in folder
  // (which must exist) as "ca.pem" / "ca.key".
  explicit test_ca_t(std::filesystem::path folder);
  ~test_ca_t();
  test_ca_t(const test_ca_t&) = delete;
  test_ca_t& operator=(const test_ca_t&) = delete;

  // The authority's certificate, to hand to a client as its extra CA file.
  std::string ca_file() const;

  // A server certificate signed by this authority for the given names
  // (IPv4 literals become IP entries, the rest DNS entries), written as
  // <stem>.pem / <stem>.key.
  tls_files_t issue(const std::string& stem, const std::vector<std::string>& names) const;

 private:
  struct impl;
  std::filesystem::path folder_;
  impl* impl_;
};

// A fresh folder below the system's temporary folder, removed with all its
// content when the object goes.
class temp_dir_t {
 public:
  temp_dir_t();
  ~temp_dir_t();
  temp_dir_t(const temp_dir_t&) = delete;
  temp_dir_t& operator=(const temp_dir_t&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace http::testing
