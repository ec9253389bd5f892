/*
 * Decides whether the client file can start as it is by reading only its first bytes. A "#!"
 * script passes at once. An ELF file passes when the program and section tables its header names
 * end within the file's size. Anything else fails. The file is opened once and closed on every
 * path.
 */
#include "updater/client_whole.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace morvel {

namespace {

bool read_at(int fd, void* buf, std::size_t n) { return ::pread(fd, buf, n, 0) == static_cast<ssize_t>(n); }

// The tables a 64- or 32-bit header names lie within the file.
template <typename header_t>
bool tables_fit(int fd, std::uint64_t size) {
  header_t h{};
  if (!read_at(fd, &h, sizeof h)) return false;
  // Each table ends at its offset plus entry count times entry size; for example 64 + 9 × 56 = 568
  // bytes, so a file cut to 500 bytes fails.
  const auto end = [](std::uint64_t off, std::uint64_t count, std::uint64_t each) { return off + count * each; };
  return end(h.e_phoff, h.e_phnum, h.e_phentsize) <= size && end(h.e_shoff, h.e_shnum, h.e_shentsize) <= size;
}

}  // namespace

bool client_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool whole = false;
  unsigned char magic[EI_NIDENT] = {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0 &&
      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= 2 && read_at(fd, magic, size >= EI_NIDENT ? EI_NIDENT : 2)) {
      if (magic[0] == '#' && magic[1] == '!') {
        whole = true;
      } else if (size >= EI_NIDENT && std::memcmp(magic, ELFMAG, SELFMAG) == 0) {
        whole = magic[EI_CLASS] == ELFCLASS64 ? tables_fit<Elf64_Ehdr>(fd, size)
                : magic[EI_CLASS] == ELFCLASS32 ? tables_fit<Elf32_Ehdr>(fd, size)
                                                : false;
      }
    }
  }
  ::close(fd);
  return whole;
}

}  // namespace morvel
