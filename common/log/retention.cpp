/*
 * Turns the retention texts from the config into limits, and trims one folder by those limits.
 * prune_folder gathers the regular files in the folder whose names end in the suffix and sorts
 * them oldest first. It then walks from the front, removing files while each one is past the age
 * limit or the files left are over the byte or count limit. The newest file is never reached. The
 * two *_from_texts functions pass every text through number_or, so a bad or missing value falls
 * back to its default.
 */
#include "common/log/retention.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace logger {

namespace {

// A whole number in [0, max], or `fallback`.
std::int64_t number_or(const std::string& text, std::int64_t max, std::int64_t fallback) {
  // from_chars accepts no leading space and no plus sign. The ptr != end test rejects trailing
  // text: for "7d" it parses 7 and stops at 'd', so the fallback is returned. A value too big for
  // int64 gives result_out_of_range and also falls back.
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > max) return fallback;
  return value;
}

struct entry_t {
  std::filesystem::path path;
  std::filesystem::file_time_type time;
  std::uintmax_t size;
};

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

retention_t log_retention_from_texts(const std::string& keep_days, const std::string& max_size_mb) {
  retention_t rules;
  rules.max_age_days = number_or(keep_days, 36500, default_keep_days);
  // The value is in megabytes and the shift converts it to bytes, so the default 200 becomes
  // 209715200. It is cast to unsigned before the shift. The cap of 1 << 20 MB limits the result to
  // 2^40 bytes.
  rules.max_bytes = static_cast<std::uintmax_t>(number_or(max_size_mb, 1 << 20, default_max_size_mb)) << 20;
  return rules;
}

retention_t dump_retention_from_texts(const std::string& keep_days, const std::string& max_dumps) {
  retention_t rules;
  rules.max_age_days = number_or(keep_days, 36500, default_keep_days);
  rules.max_files = static_cast<std::size_t>(number_or(max_dumps, 1'000'000, default_max_dumps));
  return rules;
}

std::vector<std::filesystem::path> prune_folder(const std::filesystem::path& folder, const std::string& suffix,
                                                const retention_t& rules, std::filesystem::file_time_type now) {
  namespace fs = std::filesystem;
  std::vector<entry_t> entries;
  std::error_code ec;
  // An error opening the folder, or an error while stepping through it, ends the loop quietly. The
  // files gathered up to that point are still pruned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // symlink_status: a planted link is neither counted nor followed.
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    if (!ends_with(it->path().filename().string(), suffix)) continue;
    // A file that vanishes or cannot be queried between listing and stat is skipped instead of
    // failing the whole run.
    const auto time = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    const auto size = fs::file_size(it->path(), entry_ec);
    if (entry_ec) continue;
    entries.push_back({it->path(), time, size});
  }
  // Oldest first; the name breaks ties so that runs agree.
  std::sort(entries.begin(), entries.end(), [](const entry_t& a, const entry_t& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });

  // total and count describe the files still present, and they shrink with each removal that
  // succeeds.
  std::uintmax_t total = 0;
  for (const auto& e : entries) total += e.size;
  std::size_t count = entries.size();
  const auto too_old = [&](const entry_t& e) {
    // A limit of 14 days means 336 hours. A file last written 15 days ago (360 hours) is too old,
    // while one written 2 days ago is not.
    return rules.max_age_days > 0 && now - e.time > std::chrono::hours(24 * rules.max_age_days);
  };
  const auto over = [&] {
    // For example, four 10-byte files with max_bytes 25 total 40. Removing the oldest leaves 30,
    // which is still over, so the second goes too. At 20 the loop stops.
    return (rules.max_bytes > 0 && total > rules.max_bytes) || (rules.max_files > 0 && count > rules.max_files);
  };

  std::vector<fs::path> removed;
  // Writing the test as i + 1 < size keeps the last, newest entry out of reach. It also avoids
  // unsigned underflow when entries is empty.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    const entry_t& e = entries[i];
    // Entries are oldest first, so once a file is neither too old nor needed to meet a limit, no
    // newer file is either.
    if (!too_old(e) && !over()) break;
    std::error_code rm_ec;
    // A removal that fails leaves total and count unchanged. The loop then moves on, so a newer
    // file may be removed in its place.
    if (!fs::remove(e.path, rm_ec) || rm_ec) continue;
    total -= e.size;
    --count;
    removed.push_back(e.path);
  }
  return removed;
}

}  // namespace logger
