// The full-screen terminal on Windows: the console's virtual-terminal output mode, key events read
// from the console input, and a control handler that gives the console back when it is closed.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "cli/terminal.hpp"
#include "core/utils/console.hpp"

namespace vexa_cli::term {
namespace {

// The console control handler can reach nothing but globals: the modes to give back are kept here
// while a Terminal is open (there is only ever one).
HANDLE g_in = INVALID_HANDLE_VALUE;
HANDLE g_out = INVALID_HANDLE_VALUE;
DWORD g_saved_in = 0;
DWORD g_saved_out = 0;
volatile LONG g_active = 0;

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void write_utf8(std::string_view text) {
  const std::wstring wide = vexa_core::console::wide_from_utf8(text);
  const wchar_t* p = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
    if (!WriteConsoleW(g_out, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

void give_back() {
  if (InterlockedExchange(&g_active, 0) == 0) return;
  write_utf8(kLeave);
  SetConsoleMode(g_in, g_saved_in);
  SetConsoleMode(g_out, g_saved_out);
}

// Closing the console window, logging off or shutting down: the console is given back, then the
// system ends the process. (Ctrl-C is a key here: processed input is off.)
BOOL WINAPI on_control(DWORD) {
  give_back();
  return FALSE;
}

Key key_of(const KEY_EVENT_RECORD& k) {
  switch (k.wVirtualKeyCode) {
    case VK_UP:
      return key(KeyCode::Up);
    case VK_DOWN:
      return key(KeyCode::Down);
    case VK_LEFT:
      return key(KeyCode::Left);
    case VK_RIGHT:
      return key(KeyCode::Right);
    case VK_PRIOR:
      return key(KeyCode::PageUp);
    case VK_NEXT:
      return key(KeyCode::PageDown);
    case VK_HOME:
      return key(KeyCode::Home);
    case VK_END:
      return key(KeyCode::End);
    case VK_DELETE:
      return key(KeyCode::Delete);
    default:
      break;
  }
  return key(char32_t{0});
}

}  // namespace

std::optional<std::string> Terminal::unusable() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode) || !GetConsoleMode(out, &mode))
    return std::string("browse needs an interactive console; use `vexa list` to print the packages");
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0)
    return std::string(
        "browse needs a terminal that can show a full screen (TERM is dumb); use `vexa list` to print "
        "the packages");
  return std::nullopt;
}

std::expected<std::unique_ptr<Terminal>, std::string> Terminal::open() {
  if (auto why = unusable()) return std::unexpected(*why);
  g_in = GetStdHandle(STD_INPUT_HANDLE);
  g_out = GetStdHandle(STD_OUTPUT_HANDLE);
  GetConsoleMode(g_in, &g_saved_in);
  GetConsoleMode(g_out, &g_saved_out);
  if (!SetConsoleMode(g_out, g_saved_out | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return std::unexpected(std::string(
        "browse needs a console that understands virtual-terminal sequences (Windows 10 or newer); use `vexa list`"));
  const DWORD in_mode = (g_saved_in | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS) &
                        ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                            ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
  SetConsoleMode(g_in, in_mode);
  std::unique_ptr<Terminal> t(new Terminal());
  InterlockedExchange(&g_active, 1);
  SetConsoleCtrlHandler(on_control, TRUE);
  write_utf8(kEnter);
  return t;
}

Terminal::~Terminal() { restore(); }

void Terminal::restore() {
  if (restored_) return;
  restored_ = true;
  give_back();
  SetConsoleCtrlHandler(on_control, FALSE);
}

Size Terminal::size() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(g_out, &info)) return {};
  const long rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  const long cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows <= 0 || cols <= 0) return {};
  return {static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)};
}

void Terminal::write(std::string_view bytes) { write_utf8(bytes); }

Input Terminal::wait(int timeout_ms) {
  Input in;
  // The console reports a new size only for its buffer; the window is compared at every wake-up,
  // and the wait is kept short so that a resize shows soon.
  const DWORD limit = timeout_ms < 0 ? 200 : static_cast<DWORD>(timeout_ms);
  const DWORD rc = WaitForSingleObject(g_in, limit);
  if (rc == WAIT_OBJECT_0) {
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (ReadConsoleInputW(g_in, records, 64, &count)) {
      wchar_t high = 0;
      for (DWORD i = 0; i < count; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) in.resized = true;
        if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
        const Key special = key_of(k);
        for (WORD n = 0; n < (k.wRepeatCount == 0 ? 1 : k.wRepeatCount); ++n) {
          if (special.code != KeyCode::Char) {
            in.keys.push_back(special);
            continue;
          }
          const wchar_t c = k.uChar.UnicodeChar;
          if (c == 0) continue;
          if (c >= 0xD800 && c <= 0xDBFF) {
            high = c;
            continue;
          }
          char32_t cp = c;
          if (c >= 0xDC00 && c <= 0xDFFF) {
            if (high == 0) continue;
            cp = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (c - 0xDC00);
            high = 0;
          }
          if (cp == 0x1B) {
            in.keys.push_back(key(KeyCode::Escape));
          } else if (cp < 0x80) {
            // Control keys as a terminal sends them, so one decoder names them.
            std::vector<Key> keys;
            decoder_.feed(std::string(1, static_cast<char>(cp)), keys);
            in.keys.insert(in.keys.end(), keys.begin(), keys.end());
          } else {
            in.keys.push_back(key(cp));
          }
        }
      }
    } else {
      in.closed = true;
    }
  } else if (rc == WAIT_FAILED) {
    in.closed = true;
  }
  const Size now = size();
  if (last_size_ != Size{} && now != last_size_) in.resized = true;
  last_size_ = now;
  return in;
}

}  // namespace vexa_cli::term
