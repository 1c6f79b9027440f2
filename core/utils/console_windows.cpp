// Console output on Windows: UTF-16 to a console window, bytes unchanged to files and pipes.
#include <windows.h>

#include <string>

#include "core/utils/console.hpp"

namespace vexa_core::console {
namespace {

struct Stream {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool console = false;
  std::string pending;  // the start of a UTF-8 sequence cut off by the previous write
};

// Looked up once: whether each stream is a console, with terminal escapes (clear, erase line) on.
Stream& stream(int fd) {
  static Stream streams[2] = {[] {
                                Stream s;
                                s.handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
                                return s;
                              }(),
                              [] {
                                Stream s;
                                s.handle = ::GetStdHandle(STD_ERROR_HANDLE);
                                return s;
                              }()};
  static const bool ready = [] {
    for (auto& s : streams) {
      DWORD mode = 0;
      s.console = s.handle != nullptr && s.handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(s.handle, &mode);
      if (s.console) ::SetConsoleMode(s.handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    return true;
  }();
  (void)ready;
  return streams[fd == 2 ? 1 : 0];
}

// Length of the incomplete UTF-8 sequence at the end of `text` (0 when it ends on a boundary).
std::size_t incomplete_tail(std::string_view text) {
  std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

bool write_bytes(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool write_console(HANDLE h, std::wstring_view text) {
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD written = 0;
    if (!::WriteConsoleW(h, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool windows_stream_is_console(int fd) { return stream(fd).console; }

bool write_windows_stream(int fd, std::string_view text) {
  Stream& s = stream(fd);
  if (s.handle == nullptr || s.handle == INVALID_HANDLE_VALUE) return false;
  if (!s.console) return write_bytes(s.handle, text);
  // A character split between two writes is held back until its last byte arrives.
  std::string joined;
  if (!s.pending.empty()) {
    joined = s.pending + std::string(text);
    text = joined;
    s.pending.clear();
  }
  std::size_t tail = incomplete_tail(text);
  bool ok = write_console(s.handle, wide_from_utf8(text.substr(0, text.size() - tail)));
  s.pending.assign(text.substr(text.size() - tail));
  return ok;
}

}  // namespace vexa_core::console
