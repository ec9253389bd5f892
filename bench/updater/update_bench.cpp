// The updater's two heavy paths against plain tools on the same data:
//  1. checking 1000 installed files of 1 MiB that are all current (the
//     manifest listing with its CRC-32 of every file) against `cat` reading
//     the same files (goal: at least 0.8x cat's throughput);
//  2. verifying a signed manifest of those files: its Ed25519 signature and
//     the SHA-256 of every file, against `sha256sum` over the same files
//     (goal: at least 0.8x its throughput);
//  3. downloading 100 files of 1 MiB from a loopback HTTPS server into
//     UpdateTemp/ (with the CRC-32 check) against one `curl` process fetching
//     the same list (goal: at most 1.0x curl's time).
// Both sides run on warm caches, best of three runs each.
//   update_bench [files-for-check=1000] [files-for-download=100] [<base-url> <web-root> <ca-file>]
// With a base URL the downloads come from that server (update_bench.sh runs
// nginx over TLS), whose web root the files are written to; otherwise from the
// tests' loopback server in this process.
#include <libdeflate.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/http/fetch.h"
#include "common/http/testing/test_ca.h"
#include "common/http/testing/test_server.h"
#include "common/sign/signature.h"
#include "updater/auto_update.h"
#include "updater/memory.h"

namespace fs = std::filesystem;
using http::testing::request_t;
using http::testing::response_t;
using http::testing::test_server_t;

namespace {

constexpr std::size_t mib = 1 << 20;

double seconds_of(const std::function<void()>& f, int runs = 3) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // As the updater program does at its start.
  morvel::reuse_download_buffers();
  const int check_files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int download_files = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::string external = argc > 5 ? argv[3] : "";
  const fs::path web_root = argc > 5 ? fs::path(argv[4]) : fs::path();
  http::testing::temp_dir_t dir;
  const fs::path inst = dir.path() / "inst";
  fs::create_directories(inst / "data");

  // Distinct contents, so no file is a copy of another.
  std::string block(mib, '\0');
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i < mib; i += 8) {
    const auto v = rng();
    std::memcpy(&block[i], &v, 8);
  }
  std::map<std::string, std::string> served;
  std::string manifest = "<filelist>\n";
  std::string list;
  for (int i = 0; i < check_files; ++i) {
    const std::string name = "data/f" + std::to_string(i) + ".bin";
    block[0] = static_cast<char>(i);
    block[1] = static_cast<char>(i >> 8);
    std::ofstream(inst / name, std::ios::binary) << block;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", libdeflate_crc32(0, block.data(), block.size()));
    manifest += "<file name=\"%root%\\data\\f" + std::to_string(i) + ".bin\" url=\"x\" crc=\"" + crc + "\"/>\n";
    list += " " + (inst / name).string();
  }
  manifest += "</filelist>\n";
  served["/check.xml"] = manifest;

  http::testing::test_ca_t ca(dir.path());
  test_server_t server([&](const request_t& r) {
    const auto it = served.find(r.target.substr(0, r.target.find('?')));
    return it == served.end() ? response_t::make(404, "Not Found") : response_t::ok(it->second);
  }, ca.issue("server", {"127.0.0.1"}));
  ::setenv("ORBIN_CA_FILE", ca.ca_file().c_str(), 1);

  morvel::update_environment_t env;
  env.folder = inst.string() + "/";
  env.sleep = [](std::chrono::milliseconds) {};

  // 1. The check.
  const double bytes = static_cast<double>(check_files) * mib;
  shell("cat" + list + " > /dev/null");  // warm the cache
  std::size_t selected = 0;
  bool current = true;
  const double ours = seconds_of([&] {
    morvel::auto_update_t engine(logger::null_log(), {}, env);
    selected = engine.get_file_list("", server.url("/check.xml")).size();
    current = current && engine.nothing_to_do() && engine.current() == static_cast<std::uint32_t>(check_files);
  });
  const double cat = seconds_of([&] { shell("cat" + list + " > /dev/null"); });
  std::printf("check of %d files of 1 MiB (%s, %zu selected):\n", check_files,
              current ? "all found current" : "CHECK FAILED", selected);
  std::printf("  updater %.3f s (%.0f MiB/s), cat %.3f s (%.0f MiB/s): %.2fx cat's throughput (goal >= 0.8)\n",
              ours, bytes / mib / ours, cat, bytes / mib / cat, cat / ours);

  // 2. The signed check: the manifest's signature, then each file's SHA-256.
  std::string signed_manifest = "<filelist version=\"1\" expires=\"2100-01-01T00:00:00Z\">\n";
  std::vector<std::pair<std::string, std::string>> sums;  // path, sha256
  for (int i = 0; i < check_files; ++i) {
    const std::string path = (inst / ("data/f" + std::to_string(i) + ".bin")).string();
    sums.emplace_back(path, sign::file_sha256_hex(path));
    signed_manifest += "<file name=\"%root%\\data\\f" + std::to_string(i) + ".bin\" sha256=\"" +
                       sums.back().second + "\"/>\n";
  }
  signed_manifest += "</filelist>\n";
  const sign::key_pair_t key = sign::generate_key_pair();
  const std::string signature = sign::sign_base64(key.private_pem, signed_manifest);
  const auto keys = sign::parse_public_keys(key.public_base64);
  bool verified = keys.has_value();
  const double ours_sig = seconds_of([&] {
    verified = verified && sign::verify(*keys, signed_manifest, signature);
    for (const auto& [path, sum] : sums) verified = verified && sign::file_sha256_hex(path) == sum;
  });
  const double sha256sum = seconds_of([&] { shell("sha256sum" + list + " > /dev/null"); });
  std::printf("signed check of %d files of 1 MiB (%s):\n", check_files, verified ? "all verified" : "CHECK FAILED");
  std::printf("  updater %.3f s (%.0f MiB/s), sha256sum %.3f s (%.0f MiB/s): %.2fx sha256sum's throughput (goal >= 0.8)\n",
              ours_sig, bytes / mib / ours_sig, sha256sum, bytes / mib / sha256sum, sha256sum / ours_sig);
  fs::remove_all(inst / "data");

  // 3. The download.
  const std::string ca_file = external.empty() ? ca.ca_file() : std::string(argv[5]);
  ::setenv("ORBIN_CA_FILE", ca_file.c_str(), 1);
  std::vector<morvel::update_file_t> files;
  std::string curl_config;
  for (int i = 0; i < download_files; ++i) {
    const std::string path = "/d/f" + std::to_string(i) + ".bin";
    block[0] = static_cast<char>(i);
    morvel::update_file_t f;
    f.name = "%root%\\d\\f" + std::to_string(i) + ".bin";
    if (external.empty()) {
      served[path] = block;
      f.url = server.url(path);
    } else {
      fs::create_directories(web_root / "d");
      std::ofstream(web_root / path.substr(1), std::ios::binary) << block;
      f.url = external + path;
    }
    f.local_path = (inst / "d" / ("f" + std::to_string(i) + ".bin")).string();
    f.temp_path = (inst / "UpdateTemp/d" / ("f" + std::to_string(i) + ".bin")).string();
    f.crc = libdeflate_crc32(0, block.data(), block.size());
    files.push_back(f);
    curl_config += "url = \"" + f.url + "?random=1\"\noutput = \"" + (dir.path() / "curl" / ("f" + std::to_string(i))).string() + "\"\n";
  }
  fs::create_directories(dir.path() / "curl");
  std::ofstream(dir.path() / "curl.cfg") << curl_config;
  bool ok = true;
  const double ours_dl = seconds_of([&] {
    morvel::auto_update_t engine(logger::null_log(), {}, env);
    ok = engine.download_files(files) && ok;
    engine.remove_temp_files(files);
  });
  const std::string curl_cmd = "curl -s -f --cacert " + ca_file + " -K " + (dir.path() / "curl.cfg").string();
  int curl_rc = 0;
  const double curl = seconds_of([&] { curl_rc = shell(curl_cmd) ? 1 : curl_rc; });
  std::printf("download of %d files of 1 MiB from %s over HTTPS on loopback (%s, curl %s):\n", download_files,
              external.empty() ? "the tests' server" : "nginx",
              ok ? "all verified" : "FAILED", curl_rc == 0 ? "ok" : "FAILED");
  std::printf("  updater %.3f s, curl %.3f s: %.2fx curl's time (goal <= 1.0)\n", ours_dl, curl, ours_dl / curl);
  return ok && current && verified && curl_rc == 0 ? 0 : 1;
}
