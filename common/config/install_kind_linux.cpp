#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/config/install_kind.h"
#include "common/config/paths.h"

namespace morvel {

install_kind_t install_kind_of(const std::string& install_dir) {
  struct stat st {};
  // lstat: a link named like the marker is not the marker.
  if (::lstat((install_dir + system_install_marker).c_str(), &st) != 0) return install_kind_t::portable;
  if (!S_ISREG(st.st_mode) || st.st_uid != 0) return install_kind_t::portable;
  return install_kind_t::system;
}

install_kind_t install_kind() { return install_kind_of(module_dir()); }

}  // namespace morvel
