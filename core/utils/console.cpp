// Buffered console output with ordered standard error and quiet handling of closed pipes.
#include "core/utils/console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>
#define VEXA_WRITE ::write
#define VEXA_ISATTY ::isatty
#endif

namespace vexa_core::console {
namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

struct State {
  std::mutex mutex;
  std::string buffer;
  bool out_closed = false;
  std::string* out_sink = nullptr;
  std::string* err_sink = nullptr;
};

State& state() {
  static State s;
  return s;
}

// A worker thread's own sinks: what it prints is kept apart and shown whole by the thread that owns
// the console.
thread_local std::string* t_out = nullptr;
thread_local std::string* t_err = nullptr;

// Writes everything or gives up quietly when the reader is gone.
bool write_all(int fd, std::string_view text) {
#ifdef _WIN32
  return write_windows_stream(fd, text);
#else
  while (!text.empty()) {
    auto n = VEXA_WRITE(fd, text.data(), static_cast<unsigned>(text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
#endif
}

void flush_locked(State& s) {
  if (s.buffer.empty()) return;
  if (!s.out_closed && !write_all(1, s.buffer)) s.out_closed = true;
  s.buffer.clear();
}

}  // namespace

void out(std::string_view text) {
  if (t_out != nullptr) {
    t_out->append(text);
    return;
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.out_sink != nullptr) {
    s.out_sink->append(text);
    return;
  }
  if (s.out_closed) return;
  s.buffer.append(text);
  if (s.buffer.size() >= kBufferLimit) flush_locked(s);
}

void err(std::string_view text) {
  if (t_err != nullptr) {
    t_err->append(text);
    return;
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.err_sink != nullptr) {
    s.err_sink->append(text);
    return;
  }
  flush_locked(s);
  write_all(2, text);
}

void flush() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  flush_locked(s);
}

bool out_closed() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.out_closed;
}

#ifdef _WIN32
bool err_is_terminal() { return windows_stream_is_console(2); }
#else
bool err_is_terminal() { return VEXA_ISATTY(2) != 0; }
#endif

void capture_thread(std::string* out_sink, std::string* err_sink) {
  t_out = out_sink;
  t_err = err_sink;
}

void capture(std::string* out_sink, std::string* err_sink) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  flush_locked(s);
  s.out_sink = out_sink;
  s.err_sink = err_sink;
}

}  // namespace vexa_core::console
