/*
 * Turns a run record into three "key: value" lines and back, makes a one-line summary of it for
 * people, and saves the lines through write_file_atomic. When parsing, lines without ": " and
 * unknown keys are skipped, and a repeated key keeps its last value. Both when and result must
 * appear.
 */
#include "updater/last_run.h"

#include <sstream>

#include "common/config/atomic_file.h"
#include "updater/manifest_trust.h"

namespace morvel {

std::string last_run_text(const last_run_t& run) {
  std::ostringstream out;
  out << "when: " << format_utc(run.when) << "\n"
      << "result: " << (run.ok ? "finished" : "failed") << "\n"
      << "files: " << run.current << "/" << run.total << (run.nothing_to_do ? " up-to-date" : "") << "\n";
  return out.str();
}

std::optional<last_run_t> parse_last_run(const std::string& text) {
  last_run_t run;
  bool have_when = false, have_result = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "when") {
      const auto t = parse_utc(value);
      if (!t) return std::nullopt;
      run.when = *t;
      have_when = true;
    } else if (key == "result") {
      if (value != "finished" && value != "failed") return std::nullopt;
      run.ok = value == "finished";
      have_result = true;
    } else if (key == "files") {
      const std::size_t slash = value.find('/');
      // The space is searched from the slash on. With "3/5 up-to-date", slash is 1 and space is 3,
      // so current is "3", total is "5" and nothing_to_do is set. With "3/5", space stays npos and
      // total takes the rest.
      const std::size_t space = value.find(' ', slash == std::string::npos ? 0 : slash);
      if (slash == std::string::npos) return std::nullopt;
      const auto current = parse_version(value.substr(0, slash));
      const auto total = parse_version(value.substr(slash + 1, space == std::string::npos ? std::string::npos : space - slash - 1));
      // Counts are read as versions and refused above UINT32_MAX, so the casts below keep every
      // value; a record with no files line leaves both counts 0.
      if (!current || !total || *current > UINT32_MAX || *total > UINT32_MAX) return std::nullopt;
      run.current = static_cast<std::uint32_t>(*current);
      run.total = static_cast<std::uint32_t>(*total);
      run.nothing_to_do = space != std::string::npos && value.substr(space + 1) == "up-to-date";
    }
  }
  if (!have_when || !have_result) return std::nullopt;
  return run;
}

std::string describe_last_run(const last_run_t& run) {
  std::string text = format_utc(run.when) + (run.ok ? " finished" : " failed");
  if (run.nothing_to_do) return text + ", already up to date";
  return text + ", " + std::to_string(run.current) + " of " + std::to_string(run.total) + " files";
}

bool record_last_run(const std::string& folder, const last_run_t& run) {
  return write_file_atomic(folder + last_run_file, last_run_text(run));
}

}  // namespace morvel
