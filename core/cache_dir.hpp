// The per-user cache directory of vexa, which holds the list cache file and the session history.
#pragma once

#include <filesystem>
#include <optional>

namespace vexa_core {

// The cache directory, "vexa" under the per-user cache base folder. Determined and created (with
// its parents) on the first call in the process, safe against concurrent first calls; later calls
// return the stored path. Throws FatalError when the base folder is unknown ("Can't detect cache
// dir") or the directory cannot be created (the system's error text, after an error record).
const std::filesystem::path& cache_dir();

// Where the cache directory is or would be, without creating or remembering anything.
std::optional<std::filesystem::path> cache_dir_location();

// The creation step of cache_dir on a given base folder (nullopt = unknown); exposed for tests.
std::filesystem::path make_cache_dir(const std::optional<std::filesystem::path>& base);

}  // namespace vexa_core
