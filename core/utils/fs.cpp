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
#include <sys/file.h>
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
    in.seekg(0, std::ios::beg);
    try {
      text.reserve(static_cast<std::size_t>(size) + spare);
      // Read straight into the new capacity: no zero fill of memory that is written at once.
      // A file that shrank meanwhile gives what is left; one that grew is read to its old size.
      text.resize_and_overwrite(static_cast<std::size_t>(size), [&in](char* data, std::size_t n) {
        in.read(data, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount());
      });
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    } catch (const std::length_error&) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return text;
}

std::expected<std::string, std::error_code> read_stream(const fs::path& path, std::size_t max_size) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return std::unexpected(std::error_code(err != 0 ? err : ENOENT, std::generic_category()));
  }
  // Read in pieces to the end: a pipe or a process substitution has no size to ask for first.
  std::string text;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > max_size - text.size())  // text.size() never exceeds max_size
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    text.append(buffer, n);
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

FileLock::FileLock(const fs::path& lock_path) {
  HANDLE h = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  handle_ = reinterpret_cast<std::intptr_t>(h);
  held_ = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (held_) {
    OVERLAPPED at{};
    ::UnlockFileEx(h, 0, 1, 0, &at);
  }
  ::CloseHandle(h);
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

constexpr std::size_t kTemporarySuffix = 6;  // mkstemp's XXXXXX

// Removes ".NAME.XXXXXX" files beside `path` whose writer is gone. Each write holds an exclusive
// lock on its temporary file until the rename; a lock that can be taken means the process that
// made the file ended (a killed process leaves its file but not its lock).
void remove_stale_temporaries(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix)) continue;
    const bool alnum = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!alnum) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path dir = path.parent_path();
  // Built step by step: GCC 12 at -O3 warns wrongly (-Wrestrict) about "." + string.
  std::string name = ".";
  name += path.filename().string();
  name += ".";
  remove_stale_temporaries(dir, name);
  name += "XXXXXX";
  std::string pattern = (dir / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(describe("Can't create a temporary file in", dir.empty() ? "." : dir, errno));
  const fs::path tmp = pattern;
  // Marks the file as being written until this process closes it or ends, however it ends.
  (void)::flock(fd, LOCK_EX);

  std::string error;
  // Keep the permissions of the file being replaced; a new file keeps mkstemp's owner-only mode.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  if (!write_all(fd, bytes))
    error = describe("Can't write", tmp, errno);
  else if (::fsync(fd) != 0)
    error = describe("Can't flush", tmp, errno);
  // Renamed while still open and locked, so that no other writer takes the file for a stale one.
  if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = describe("Can't replace", path, errno);
  if (!error.empty()) ::unlink(tmp.c_str());
  if (::close(fd) != 0 && error.empty()) error = describe("Can't close", path, errno);
  if (!error.empty()) return std::unexpected(error);
  // Make the rename itself durable; failing here loses nothing that was not already written.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

FileLock::FileLock(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  handle_ = fd;
  while (!held_) {
    if (::flock(fd, LOCK_EX) == 0)
      held_ = true;
    else if (errno != EINTR)
      break;
  }
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

#endif

}  // namespace vexa_core::utils
