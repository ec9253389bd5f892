// The updater's manifest: arbitrary bytes served as the file list, read by
// the real engine with every folder macro pointing into a scratch folder;
// and name resolution, whose result must stay below its folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/scratch_dir.h"
#include "updater/auto_update.h"
#include "updater/manifest.h"

namespace {

namespace fs = std::filesystem;

std::string folder_for(std::size_t index) {
  static const char* const names[] = {"root/", "system/", "program/"};
  return (morvel::fuzz::scratch_dir() / names[index % 3]).string();
}

void check_name(const std::string& name) {
  std::string path;
  try {
    path = morvel::resolve_name(name, folder_for);
  } catch (const morvel::bad_name_error_t&) {
    return;
  }
  // Below one of the three folders, and a file in it rather than the folder.
  const std::string normal = fs::path(path.c_str()).lexically_normal().string();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string folder = folder_for(i);
    if (normal.size() > folder.size() && normal.compare(0, folder.size(), folder) == 0) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    check_name(in.ConsumeRemainingBytesAsString());
    return 0;
  }
  const std::string body = in.ConsumeRemainingBytesAsString();

  morvel::update_environment_t env;
  env.folder = folder_for(0);
  env.fetch = [&body](const std::vector<std::string>&, http::download_sink_t& sink, std::size_t*,
                   const std::function<bool()>&) {
    sink.restart();
    sink.write(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  };
  env.sleep = [](std::chrono::milliseconds) {};
  env.macro_folder = folder_for;
  env.own_pid = 1;
  env.program_name = "update";
  morvel::auto_update_t engine(nullptr, {"update"}, env);
  for (const morvel::update_file_t& file : engine.get_file_list("http://127.0.0.1:9/", "filelist.xml")) {
    check_name(file.name);
  }
  return 0;
}
