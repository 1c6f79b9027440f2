// Keys of a full-screen view, and the decoding of the bytes a terminal sends for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa_cli::term {

enum class KeyCode {
  Char,  // a printable character (ch)
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Escape,
  Backspace,
  Delete,
  Tab,
  CtrlC,
  CtrlL,
  CtrlU,
};

struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

constexpr Key key(KeyCode code) { return {code, 0}; }
constexpr Key key(char32_t ch) { return {KeyCode::Char, ch}; }

// Turns terminal input into keys: printable UTF-8 characters, the control keys above and the
// ESC [ and ESC O sequences of cursor and editing keys. A sequence cut between two reads is kept
// until the rest arrives; a lone ESC cannot be told from the start of a sequence, so the caller
// calls flush() when nothing more arrives soon, and it becomes the Escape key. Unknown sequences
// and other control bytes are dropped.
class KeyDecoder {
 public:
  void feed(std::string_view bytes, std::vector<Key>& out);
  bool pending() const { return !buf_.empty(); }
  void flush(std::vector<Key>& out);

 private:
  // Decodes one key at the start of buf_; returns the bytes it took, or 0 when more are needed.
  std::size_t decode(std::vector<Key>& out, bool final);
  std::string buf_;
};

}  // namespace vexa_cli::term
