/*
 * Builds a tree of files, folders and links under a temporary root, runs remove_leftover_backups
 * once, and checks case by case which names are gone. A sibling folder outside the root holds a
 * backup that the folder links point at, so its survival shows that links to folders are not
 * followed.
 */
#include "common/config/leftover_backups.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace morvel {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverBackups, RemovesBackupFilesAtEveryLevelAndNothingElse) {
  const fs::path dir = fs::temp_directory_path() / ("orbin_leftovers_" + std::to_string(::getpid()));
  const fs::path root = dir / "root";
  fs::remove_all(dir);
  const auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  touch(dir / "outside/e.~tmp");
  touch(root / "target");

  enum kind_t { file, folder, link_to_file, link_to_folder, dangling_link };
  // An entry counts as removed only when its name ends exactly in ".~tmp" and it is not a folder
  // or a link to one. Links to files and dangling links are removed as links, while their targets
  // stay.
  const struct {
    const char* name;
    kind_t kind;
    bool removed;
  } cases[] = {
      {"a.~tmp", file, true},
      {"html/b.js.~tmp", file, true},
      {"x/y/z/c.~tmp", file, true},
      {"keep.tmp", file, false},
      {"keep~tmp", file, false},
      {"x/keep.~tmp.txt", file, false},
      {"d.~tmp", folder, false},
      {"l.~tmp", link_to_file, true},
      {"dangling.~tmp", dangling_link, true},
      {"out.~tmp", link_to_folder, false},
      // A link to a folder is not walked into.
      {"out", link_to_folder, false},
  };
  for (const auto& c : cases) {
    const fs::path p = root / c.name;
    fs::create_directories(p.parent_path());
    switch (c.kind) {
      case file: touch(p); break;
      // The folder comes into being through a file inside it, whose name does not end in the
      // suffix, so that file stays.
      case folder: touch(p / "inner.~tmp.txt"); break;
      case link_to_file: fs::create_symlink(root / "target", p); break;
      case link_to_folder: fs::create_directory_symlink(dir / "outside", p); break;
      case dangling_link: fs::create_symlink(root / "missing", p); break;
    }
  }

  remove_leftover_backups(root);
  for (const auto& c : cases) {
    // symlink_status looks at the entry itself, so a link that is left counts as present even when
    // its target is missing.
    const bool left = fs::symlink_status(root / c.name).type() != fs::file_type::not_found;
    EXPECT_EQ(left, !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(root / "target"));
  EXPECT_TRUE(fs::exists(root / "d.~tmp/inner.~tmp.txt"));
  EXPECT_TRUE(fs::exists(dir / "outside/e.~tmp"));
  remove_leftover_backups(root / "missing");  // no folder: nothing happens
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel
