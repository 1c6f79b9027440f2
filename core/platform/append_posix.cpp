// Durable appends on POSIX systems: O_APPEND, one write, fsync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/platform/append.hpp"

namespace vexa_core::platform {
namespace {

std::string describe(std::string_view step, const std::filesystem::path& file, int err) {
  return std::string(step) + " " + file.string() + ": " + std::generic_category().message(err);
}

}  // namespace

std::expected<void, std::string> append_durably(const std::filesystem::path& file, std::string_view bytes) {
  int fd = -1;
  // Non-blocking, so that a FIFO put at the path cannot hold the open for ever; anything but a
  // regular file is refused before a byte is written.
  do fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return std::unexpected("Can't open " + file.string() + ": not a regular file");
    return std::unexpected(describe("Can't open", file, err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("Can't open " + file.string() + ": not a regular file");
  }
  std::string error;
  ssize_t n = -1;
  // One write call: with O_APPEND a record lands whole at the end or, on a crash, as a torn tail.
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  if (n < 0)
    error = describe("Can't write", file, errno);
  else if (static_cast<std::size_t>(n) != bytes.size())
    error = describe("Can't write", file, ENOSPC);
  else if (::fsync(fd) != 0)
    error = describe("Can't flush", file, errno);
  if (::close(fd) != 0 && error.empty()) error = describe("Can't close", file, errno);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace vexa_core::platform
