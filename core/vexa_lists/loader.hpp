// Loading the debloat lists: remote fetch with retries, the cache file and the built-in copy.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

struct LoadResult {
  DebloatLists lists;
  bool remote_failed = false;
};

// One failed fetch attempt, as told to RetryPolicy::on_failure.
struct AttemptFailure {
  unsigned attempt = 0;   // 1-based
  unsigned attempts = 0;  // attempts in all when every one fails
  std::string_view error;
  bool will_retry = false;   // a pause and another attempt follow
  bool url_refused = false;  // VEXA_LISTS_URL names a URL that is not accepted
};

struct RetryPolicy {
  unsigned retries = 60;  // attempts after the first one
  std::chrono::milliseconds pause{1000};
  // Optional observer of failed attempts (progress display); the warning records are emitted anyway.
  std::function<void(const AttemptFailure&)> on_failure;
};

struct FetchResult {
  std::optional<DebloatLists> lists;  // nothing when no attempt gave a usable list
  bool cache_written = false;
};

// With remote false: the cache file, else the built-in copy (never the network).
// With remote true: the remote list (written to the cache file), else the local lists;
// remote_failed is set when no list was fetched or the cache file could not be written.
LoadResult load_debloat_lists(bool remote);
LoadResult load_debloat_lists(bool remote, const RetryPolicy& policy);

// Fetches, parses and caches the remote list. A failed request is retried after the pause; an
// oversized, non-UTF-8 or unparsable text or a refused URL ends the fetch at once. Only a text that
// parses is written to `cache_file`.
FetchResult fetch_remote_lists(const std::filesystem::path& cache_file, const RetryPolicy& policy);

// The map of the cache file, or of the built-in copy when the cache file is missing, unreadable,
// larger than kMaxListBytes, not UTF-8 or does not parse (the last with a warning record).
DebloatLists load_local_lists();
DebloatLists load_local_lists(const std::filesystem::path& cache_file);

// The cache file: "vexa_lists.json" in the cache directory (created on first use).
std::filesystem::path cache_file_path();

// The index kept beside a cache file ("vexa_lists.index"): the compact image of its map, stamped
// with the file's size, modification time and content hash, so that a later load of the unchanged
// file reads the index instead of parsing the text. It carries a checksum and is checked whole
// before use; a missing, stale or damaged index is only a slower load.
std::filesystem::path index_file_path(const std::filesystem::path& cache_file);

}  // namespace vexa_core::vexa_lists
