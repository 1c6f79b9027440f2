// File helpers: directory creation, whole-file reads and atomic whole-file replacement.
#pragma once

#include <expected>
#include <filesystem>
#include <limits>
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

// Replaces the file's content as one step: the bytes go to a new file in the same folder, which
// is flushed to disk and then renamed over `path`. Readers see the old or the new content, never
// a mix; on failure the old file is unchanged and the temporary file is gone. The error text
// names the failing step and carries the system's description.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vexa_core::utils
