// A download's temporary copy, written as the bytes arrive while their
// CRC-32 and SHA-256 are summed, so no file is ever held in memory whole.
#pragma once

#include <cstdint>
#include <string>

#include "common/http/fetch.h"
#include "common/sign/signature.h"

namespace morvel {

class file_sink_t : public http::download_sink_t {
 public:
  // Creates path (or empties it); never through a link planted there.
  // Raises std::runtime_error("write file error[<errno>]").
  explicit file_sink_t(std::string path);
  ~file_sink_t() override;
  file_sink_t(const file_sink_t&) = delete;
  file_sink_t& operator=(const file_sink_t&) = delete;

  std::uint64_t size() const override { return size_; }
  std::string restart() override;
  std::string write(const std::uint8_t* data, std::size_t size) override;

  // Closes the file; an error text or empty.
  std::string close();
  std::uint32_t crc32() const { return crc_; }
  // Of everything written; call once.
  std::string sha256_hex() { return sha_.final_hex(); }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
  sign::sha256_t sha_;
};

}  // namespace morvel
