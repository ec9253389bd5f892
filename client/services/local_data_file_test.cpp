/*
 * Tests the stored-data format byte for byte, its behaviour on cut and on oversized input, a save
 * and load round trip, and that a killed writer leaves a whole file. The kill test starts this
 * same binary filtered to writer_child, with ORBIN_LOCAL_DATA_WRITER naming the file. The child
 * rewrites the file in a loop; the parent kills it at a random moment and checks that what remains
 * loads as one whole generation.
 */
#include "client/services/local_data_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

extern char** environ;

namespace morvel {
namespace {

using namespace std::string_literals;

TEST(local_data_file, encodes_count_then_length_prefixed_entries_in_key_order) {
  const local_data_map_t map = {{"bc", ""}, {"a", "1"}};
  // Keys come out sorted, a before bc, each with a u32 length; the empty value is just a zero
  // length.
  EXPECT_EQ(encode_local_data(map), "\x02\0\0\0"s "\x01\0\0\0"s "a" "\x01\0\0\0"s "1" "\x02\0\0\0"s "bc" "\0\0\0\0"s);
  EXPECT_EQ(encode_local_data({}), "\0\0\0\0"s);

  local_data_map_t back;
  EXPECT_TRUE(decode_local_data(encode_local_data(map), back));
  EXPECT_EQ(back, map);
}

TEST(local_data_file, a_cut_file_keeps_the_whole_entries_before_the_cut) {
  const local_data_map_t map = {{"k1", "value one"}, {"k2", std::string("bin\0\xff", 5)}, {"k3", "three"}};
  const std::string bytes = encode_local_data(map);
  // Every cut from zero bytes to one byte short of the whole file.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    local_data_map_t out;
    EXPECT_FALSE(decode_local_data(bytes.substr(0, cut), out)) << cut;
    // Only whole entries, each with its whole value.
    for (const auto& [key, value] : out) EXPECT_EQ(map.at(key), value) << cut;
    std::size_t whole = 0;
    for (const auto& entry : map) {
      // An entry counts as whole when the encoding of the map up to and including it fits in the
      // cut. For example, k1 needs 4+4+2+4+9 = 23 bytes.
      if (encode_local_data(local_data_map_t(map.begin(), std::next(map.find(entry.first)))).size() <= cut) ++whole;
    }
    EXPECT_EQ(out.size(), whole) << cut;
  }
}

TEST(local_data_file, lengths_beyond_the_end_fail_without_allocating_them) {
  local_data_map_t out;
  // A count and a key length of 0xffffffff with one byte present: refused without allocating the
  // stated length.
  EXPECT_FALSE(decode_local_data("\xff\xff\xff\xff"s "\xff\xff\xff\xff"s "k", out));
  // The value length runs past the end, so key k is never inserted and out stays empty.
  EXPECT_FALSE(decode_local_data("\x01\0\0\0"s "\x01\0\0\0"s "k" "\xff\xff\xff\x7f"s "v", out));
  EXPECT_TRUE(out.empty());
}

std::filesystem::path temp_folder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(local_data_file, save_creates_the_folder_and_load_reads_it_back) {
  const auto dir = temp_folder("local-data-save");
  const auto file = dir / "config" / "local_data.dat";
  local_data_map_t out;
  // Loading fails while neither the file nor its folder exists.
  EXPECT_FALSE(load_local_data(file, out));
  // Multi-byte UTF-8 keys and values are stored as plain bytes.
  const local_data_map_t map = {{"x", "1"}, {"中文", "値"}};
  ASSERT_TRUE(save_local_data(file, map));
  EXPECT_TRUE(load_local_data(file, out));
  EXPECT_EQ(out, map);
  std::filesystem::remove_all(dir);
}

// Child side of the kill test: saves maps whose values all carry the same
// generation, as fast as it can, until it is killed.
TEST(local_data_file, writer_child) {
  const char* target = std::getenv("ORBIN_LOCAL_DATA_WRITER");
  // Without the variable this test is skipped, so a normal run never loops here.
  if (!target) GTEST_SKIP() << "runs only as the child of the kill test";
  for (unsigned generation = 0;; ++generation) {
    local_data_map_t map;
    // Four values of 256 KiB, each filled with the letter for this generation (the generation
    // taken modulo 26).
    for (char k = 'a'; k <= 'd'; ++k) map[std::string(1, k)] = std::string(256 * 1024, static_cast<char>('A' + generation % 26));
    save_local_data(target, map);
  }
}

bool consistent(const std::filesystem::path& file) {
  local_data_map_t out;
  if (!load_local_data(file, out) || out.size() != 4) return false;
  // All four values must be filled with the same letter, so a file mixing two generations fails.
  const char generation = out.begin()->second.at(0);
  for (const auto& [key, value] : out) {
    if (value != std::string(256 * 1024, generation)) return false;
  }
  return true;
}

TEST(local_data_file, a_writer_killed_at_any_moment_leaves_a_whole_file) {
  const auto dir = temp_folder("local-data-kill");
  const auto file = dir / "local_data.dat";
  // A fixed seed gives the same kill delays on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 8; ++round) {
    const std::string env = "ORBIN_LOCAL_DATA_WRITER=" + file.string();
    // The child's environment holds only the variable naming the target file.
    char* child_env[] = {const_cast<char*>(env.c_str()), nullptr};
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    char filter[] = "--gtest_filter=local_data_file.writer_child";
    char* argv[] = {const_cast<char*>(exe.c_str()), filter, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, child_env), 0);
    while (!std::filesystem::exists(file)) std::this_thread::yield();
    // Let it run into some later write, then kill it wherever it is.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child must have died from the signal; any other exit means it was not stopped mid-run.
    EXPECT_TRUE(WIFSIGNALED(status));
    // Whatever write the kill interrupted, the file must still load as one generation.
    EXPECT_TRUE(consistent(file)) << "round " << round;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvel
