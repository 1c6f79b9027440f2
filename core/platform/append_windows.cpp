// Durable appends on Windows: FILE_APPEND_DATA, one WriteFile, FlushFileBuffers.
#include <windows.h>

#include <system_error>

#include "core/platform/append.hpp"

namespace vexa_core::platform {
namespace {

std::string describe(std::string_view step, const std::filesystem::path& file, DWORD code) {
  return std::string(step) + " " + file.string() + ": " + std::system_category().message(static_cast<int>(code));
}

}  // namespace

std::expected<void, std::string> append_durably(const std::filesystem::path& file, std::string_view bytes) {
  if (bytes.size() > MAXDWORD) return std::unexpected(describe("Can't write", file, ERROR_INVALID_PARAMETER));
  // Append-only access: every write goes to the current end of the file, as O_APPEND does.
  HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(describe("Can't open", file, ::GetLastError()));
  std::string error;
  DWORD written = 0;
  if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    error = describe("Can't write", file, ::GetLastError());
  else if (written != bytes.size())
    error = describe("Can't write", file, ERROR_DISK_FULL);
  else if (!::FlushFileBuffers(h))
    error = describe("Can't flush", file, ::GetLastError());
  ::CloseHandle(h);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace vexa_core::platform
