// File helpers: directory creation, whole-file reads and atomic whole-file replacement.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vexa_core::utils {

// Creates the directory and every missing parent; success when it already exists as a directory.
std::expected<void, std::error_code> create_dir_all(const std::filesystem::path& dir);

// The whole content of a regular file; `spare` more bytes of capacity are reserved after it.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t spare = 0);

// Replaces the file's content as one step: the bytes go to a new file in the same folder, which
// is flushed to disk and then renamed over `path`. Readers see the old or the new content, never
// a mix; on failure the old file is unchanged and the temporary file is gone. The error text
// names the failing step and carries the system's description.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vexa_core::utils
