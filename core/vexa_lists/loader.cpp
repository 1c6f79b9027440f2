// Loading the debloat lists from the remote source, the cache file or the built-in copy.
#include "core/vexa_lists/loader.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/cache_dir.hpp"
#include "core/log.hpp"
#include "core/utils/fs.hpp"
#include "core/utils/hash.hpp"
#include "core/vexa_lists/builtin_table.hpp"
#include "core/vexa_lists/fetch.hpp"
#include "core/vexa_lists/image.hpp"
#include "core/vexa_lists/parser.hpp"

namespace vexa_core::vexa_lists {

namespace {

constexpr const char* kRemoteFailed = "Could not load remote debloat list";

void warn_remote(std::string_view error) {
  VEXA_WARN(log::kLists, std::string(kRemoteFailed) + ": " + std::string(error));
}

std::optional<std::string_view> url_override() {
  const char* value = std::getenv(kListsUrlVariable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string_view(value);
}

DebloatLists builtin_lists() { return builtin_table(); }

// An index is at most a few times its list's size: texts once, fixed-size records and slots.
constexpr std::size_t kMaxIndexBytes = 4 * kMaxListBytes;

// The size and modification time of the list file, taken before it is read (its hash is added
// once the text is read).
std::optional<ImageStamp> stamp_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return ImageStamp{static_cast<std::uint64_t>(size), static_cast<std::int64_t>(time.time_since_epoch().count()), 0};
}

bool same_file_stamp(const ImageStamp& a, const ImageStamp& b) { return a.size == b.size && a.time == b.time; }

// The map of the index beside the list file, when the index is whole and made from the file as
// it is now. The index is read into memory, not mapped: another program shrinking a mapped file
// would end this one with SIGBUS at its next lookup.
std::optional<DebloatLists> lists_from_index(const std::filesystem::path& index_file, const ImageStamp& stamp) {
  auto bytes = utils::read_file(index_file, kMaxIndexBytes);
  if (!bytes) return std::nullopt;
  auto owner = std::make_shared<const std::string>(std::move(*bytes));
  auto checked = check_image(*owner);
  if (!checked) {
    VEXA_INFO(log::kLists, index_file.string() + ": " + checked.error());
    return std::nullopt;
  }
  if (*checked != stamp) return std::nullopt;
  const std::string_view view(*owner);
  return map_over_image(view, std::move(owner));
}

// Writes the index of a list file that parsed; an index that cannot be written is only a loss of
// speed.
void write_index(const std::filesystem::path& index_file, const DebloatLists& lists, const ImageStamp& stamp) {
  if (auto written = utils::write_file_atomic(index_file, encode_image(lists, stamp)); !written)
    VEXA_INFO(log::kLists, "Unable to write the list index: " + written.error());
}

}  // namespace

std::filesystem::path cache_file_path() { return cache_dir() / kListFileName; }

std::filesystem::path index_file_path(const std::filesystem::path& cache_file) {
  std::filesystem::path index = cache_file;
  index.replace_extension(".index");
  return index;
}

DebloatLists load_local_lists(const std::filesystem::path& cache_file) {
  auto stamp = stamp_of(cache_file);
  if (!stamp) return builtin_lists();
  // Only texts of at most kMaxListBytes are ever cached: a larger file is not ours and is not read.
  auto text = utils::read_file(cache_file, kMaxListBytes, kParsePadding);
  if (!text) return builtin_lists();
  const std::size_t size = text->size();
  // Hashing the text costs far less than parsing it, and tells a replaced file of the same size
  // and time from the one the index was made of.
  ImageStamp now = *stamp;
  now.source_hash = utils::content_hash(*text);
  const std::filesystem::path index_file = index_file_path(cache_file);
  if (auto indexed = lists_from_index(index_file, now)) return std::move(*indexed);
  if (!simdjson::validate_utf8(*text)) return builtin_lists();
  // The parser reads ahead past the end of the text: those bytes must be written ones. The
  // capacity was reserved, so the zero fill takes no new allocation.
  text->resize(size + kParsePadding);
  auto parsed = parse_debloat_lists_in_place(std::string_view(text->data(), size));
  if (parsed) {
    // Only for a file that did not change while it was read: else the stamp would not be its text's.
    if (auto after = stamp_of(cache_file); size == stamp->size && after && same_file_stamp(*after, *stamp))
      write_index(index_file, *parsed, now);
    return std::move(*parsed);
  }
  VEXA_WARN(log::kLists, "Unable to parse: " + parsed.error());
  return builtin_lists();
}

DebloatLists load_local_lists() { return load_local_lists(cache_file_path()); }

FetchResult fetch_remote_lists(const std::filesystem::path& cache_file, const RetryPolicy& policy) {
  const unsigned attempts = policy.retries + 1;
  auto report = [&](unsigned attempt, std::string_view error, bool will_retry, bool refused) {
    if (policy.on_failure) policy.on_failure(AttemptFailure{attempt, attempts, error, will_retry, refused});
  };

  auto url = list_url(url_override());
  if (!url) {
    // A refused address stays refused: no attempt is made.
    warn_remote(url.error());
    report(0, url.error(), false, true);
    return {};
  }
  const ProxyChoice proxy = proxy_from_environment();

  for (unsigned attempt = 1;; ++attempt) {
    auto body = http_get(*url, proxy);
    if (!body) {
      warn_remote(body.error().message);
      bool will_retry = body.error().retryable && attempt < attempts;
      report(attempt, body.error().message, will_retry, false);
      if (!will_retry) return {};
      std::this_thread::sleep_for(policy.pause);
      continue;
    }
    // The text is judged whole; a bad text would come back the same on the next attempt.
    if (!simdjson::validate_utf8(*body)) {
      const std::string error = "remote list is not valid UTF-8 text";
      warn_remote(error);
      report(attempt, error, false, false);
      return {};
    }
    auto parsed = parse_debloat_lists(*body);
    if (!parsed) {
      const std::string error = "Unable to parse: " + parsed.error();
      VEXA_WARN(log::kLists, error);
      report(attempt, error, false, false);
      return {};
    }
    FetchResult result{std::move(*parsed), true};
    if (auto written = utils::write_file_atomic(cache_file, *body); !written) {
      VEXA_WARN(log::kLists, "Unable to write file: " + written.error());
      result.cache_written = false;
    } else if (auto stamp = stamp_of(cache_file); stamp && stamp->size == body->size()) {
      stamp->source_hash = utils::content_hash(*body);
      write_index(index_file_path(cache_file), *result.lists, *stamp);
    }
    return result;
  }
}

LoadResult load_debloat_lists(bool remote, const RetryPolicy& policy) {
  const std::filesystem::path cache_file = cache_file_path();
  LoadResult result;
  if (remote) {
    FetchResult fetched = fetch_remote_lists(cache_file, policy);
    if (fetched.lists) {
      result.lists = std::move(*fetched.lists);
      result.remote_failed = !fetched.cache_written;
      return result;
    }
    result.remote_failed = true;
  } else {
    VEXA_WARN(log::kLists, kRemoteFailed);
  }
  result.lists = load_local_lists(cache_file);
  return result;
}

LoadResult load_debloat_lists(bool remote) { return load_debloat_lists(remote, RetryPolicy{}); }

}  // namespace vexa_core::vexa_lists
