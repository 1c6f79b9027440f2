// File helpers: directory creation, whole-file reads and atomic replacement (POSIX and Windows).
#include "core/utils/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexa_core::utils {

namespace fs = std::filesystem;

std::expected<void, std::error_code> create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  // create_directories reports success for an existing non-directory on some libraries.
  if (!fs::is_directory(dir, ec)) return std::unexpected(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_size, std::size_t spare) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) return std::unexpected(ec);
  // Opening a FIFO or device would block or never end: only regular files are read.
  if (fs::is_directory(status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!fs::is_regular_file(status)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return std::unexpected(std::error_code(err != 0 ? err : ENOENT, std::generic_category()));
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return std::unexpected(std::make_error_code(std::errc::io_error));
  // The size of the opened file is judged before any memory is taken for it.
  const auto size = static_cast<std::uintmax_t>(end);
  if (size > max_size || size > std::numeric_limits<std::size_t>::max() - spare)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string text;
  if (size > 0) {
    try {
      text.reserve(static_cast<std::size_t>(size) + spare);
      text.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    } catch (const std::length_error&) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    in.seekg(0, std::ios::beg);
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A file that shrank meanwhile gives what is left; one that grew is read to its old size.
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return text;
}

#ifdef _WIN32

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  auto describe = [](std::string_view step, DWORD code) {
    return std::string(step) + ": " + std::system_category().message(static_cast<int>(code));
  };
  fs::path tmp = path;
  tmp += L".tmp" + std::to_wstring(::GetCurrentProcessId());
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(describe("create " + tmp.string(), ::GetLastError()));
  std::string error;
  while (!bytes.empty() && error.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr))
      error = describe("write " + tmp.string(), ::GetLastError());
    bytes.remove_prefix(written);
  }
  if (error.empty() && !::FlushFileBuffers(h)) error = describe("flush " + tmp.string(), ::GetLastError());
  ::CloseHandle(h);
  if (error.empty() && !::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = describe("rename to " + path.string(), ::GetLastError());
  if (!error.empty()) {
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(error);
  }
  return {};
}

#else

namespace {

std::string describe(std::string_view step, const fs::path& file, int err) {
  return std::string(step) + " " + file.string() + ": " + std::generic_category().message(err);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path dir = path.parent_path();
  // Built step by step: GCC 12 at -O3 warns wrongly (-Wrestrict) about "." + string.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string pattern = (dir / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(describe("Can't create a temporary file in", dir.empty() ? "." : dir, errno));
  const fs::path tmp = pattern;

  std::string error;
  // Keep the permissions of the file being replaced; a new file keeps mkstemp's owner-only mode.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  if (!write_all(fd, bytes))
    error = describe("Can't write", tmp, errno);
  else if (::fsync(fd) != 0)
    error = describe("Can't flush", tmp, errno);
  if (::close(fd) != 0 && error.empty()) error = describe("Can't close", tmp, errno);
  if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = describe("Can't replace", path, errno);
  if (!error.empty()) {
    ::unlink(tmp.c_str());
    return std::unexpected(error);
  }
  // Make the rename itself durable; failing here loses nothing that was not already written.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

#endif

}  // namespace vexa_core::utils
