// The per-user cache directory: located once per process and created on first use.
#include "core/cache_dir.hpp"

#include "core/fatal.hpp"
#include "core/log.hpp"
#include "core/platform/folders.hpp"
#include "core/utils/fs.hpp"

namespace vexa_core {

namespace {
constexpr const char* kDirName = "vexa";
}

std::optional<std::filesystem::path> cache_dir_location() {
  auto base = platform::user_cache_base();
  if (!base) return std::nullopt;
  return *base / kDirName;
}

std::filesystem::path make_cache_dir(const std::optional<std::filesystem::path>& base) {
  if (!base) throw FatalError("Can't detect cache dir");
  std::filesystem::path dir = *base / kDirName;
  if (auto made = utils::create_dir_all(dir); !made) {
    VEXA_ERROR(log::kUtils, "Can't create directory: " + dir.string());
    throw FatalError(made.error().message());
  }
  return dir;
}

const std::filesystem::path& cache_dir() {
  // A throwing initialiser leaves the static unset; the program stops on that error anyway.
  static const std::filesystem::path dir = make_cache_dir(platform::user_cache_base());
  return dir;
}

}  // namespace vexa_core
