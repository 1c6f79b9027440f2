// A full-screen terminal over VT sequences: raw keys, the alternate screen, its size, and the
// terminal given back as it was on every way out (return, exception, signal, crash).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/term_keys.hpp"

namespace vexa_cli::term {

struct Size {
  std::size_t rows = 24;
  std::size_t cols = 80;
  friend bool operator==(const Size&, const Size&) = default;
};

// What waiting for input brought.
struct Input {
  std::vector<Key> keys;
  bool resized = false;
  bool closed = false;  // the terminal is gone (end of input)
};

class Terminal {
 public:
  // Why this process cannot show a full screen (no terminal on standard input or output, TERM
  // is dumb, a console without VT sequences); nothing when it can.
  static std::optional<std::string> unusable();

  // Takes the terminal: raw keys (Ctrl-C is a key, so no signal reaches the adb children), the
  // alternate screen, the cursor hidden; handlers for resizing, and for the signals that end a
  // program and for crashes, which give the terminal back before the signal takes its course.
  static std::expected<std::unique_ptr<Terminal>, std::string> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Size size() const;
  // Waits at most `timeout_ms` (-1: no limit) for keys, a resize or a signal.
  Input wait(int timeout_ms);
  // Keys already typed, without waiting (checked between two device commands).
  Input poll() { return wait(0); }
  void write(std::string_view bytes);
  // Gives the terminal back; done by the destructor too, and harmless twice.
  void restore();

 private:
  Terminal() = default;
  KeyDecoder decoder_;
  bool restored_ = false;
  Size last_size_{};  // Windows: the window size last seen (the console reports only its buffer's)
};

}  // namespace vexa_cli::term
