// File helpers: directory creation, whole-file reads and atomic whole-file replacement.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vexa_core::utils {

// Creates the directory and every missing parent; success when it already exists as a directory.
std::expected<void, std::error_code> create_dir_all(const std::filesystem::path& dir);

// The whole content of a regular file of at most `max_size` bytes (a larger one gives
// std::errc::file_too_large before anything is read or allocated; a failed allocation gives
// std::errc::not_enough_memory). `spare` more bytes of capacity are reserved after the content,
// unwritten, so that the caller can grow the string by that much without a new allocation.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_size = std::numeric_limits<std::size_t>::max(),
                                                      std::size_t spare = 0);

// The whole content of any readable file that is not a folder, pipes and process substitutions
// included, read to its end; more than `max_size` bytes give std::errc::file_too_large. For files
// the user names for reading (a profile), not for files vexa keeps: opening a FIFO without a
// writer waits for one.
std::expected<std::string, std::error_code> read_stream(const std::filesystem::path& path, std::size_t max_size);

// Replaces the file's content as one step: the bytes go to a new file in the same folder, which
// is flushed to disk and then renamed over `path`. Readers see the old or the new content, never
// a mix; on failure the old file is unchanged and the temporary file is gone. The error text
// names the failing step and carries the system's description.
// Temporary files that an interrupted earlier write left behind (the process was killed) are
// removed by the next write of the same file; those of a write still running are kept.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// An exclusive lock held while it lives, for read-modify-write of a file that other processes
// replace too. `lock_path` names a file of its own beside the data (the data file itself is
// replaced by rename, so a lock on it would not be shared). Waits for the lock; holds nothing
// when the lock file cannot be opened, so the caller still goes on.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
};

}  // namespace vexa_core::utils
