// The full-screen terminal on Windows: the VT sequences the view writes carried out with console
// calls on a screen buffer of its own, key events read from the console input, and handlers that
// give the console back when it is closed or the program crashes.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/terminal.hpp"
#include "core/utils/console.hpp"

namespace vexa_cli::term {
namespace {

// The console control handler can reach nothing but globals: the modes and the screen buffer to
// give back are kept here while a Terminal is open (there is only ever one).
HANDLE g_in = INVALID_HANDLE_VALUE;
HANDLE g_out = INVALID_HANDLE_VALUE;
HANDLE g_screen = INVALID_HANDLE_VALUE;  // the picker's own screen, like a terminal's alternate screen
DWORD g_saved_in = 0;
DWORD g_saved_out = 0;
volatile LONG g_active = 0;

// The sequences are carried out by console calls rather than by the console's virtual-terminal
// mode: every console has the calls (wine's too, where the tests run), and the view stays the
// same VT text on both systems.
struct Attributes {
  int fg = 7, bg = 0;  // ANSI colour numbers
  bool bold = false, dim = false, reverse = false;
};

WORD console_colour(int ansi) {
  // ANSI orders red, green, blue as bits 0, 1, 2; the console as bits 2, 1, 0.
  return static_cast<WORD>(((ansi & 1) ? 4 : 0) | (ansi & 2) | ((ansi & 4) ? 1 : 0));
}

WORD to_console(const Attributes& a) {
  WORD fg = console_colour(a.fg);
  WORD bg = console_colour(a.bg);
  if (a.bold) fg |= FOREGROUND_INTENSITY;
  if (a.dim && !a.bold && a.fg == 7) fg = FOREGROUND_INTENSITY;  // dark grey
  if (a.reverse) std::swap(fg, bg);
  return static_cast<WORD>(fg | (bg << 4));
}

void apply_sgr(Attributes& a, std::string_view params) {
  std::size_t i = 0;
  do {
    int code = 0;
    while (i < params.size() && params[i] != ';') code = code * 10 + (params[i++] - '0');
    ++i;
    if (code == 0)
      a = Attributes{};
    else if (code == 1)
      a.bold = true;
    else if (code == 2)
      a.dim = true;
    else if (code == 7)
      a.reverse = true;
    else if (code >= 30 && code <= 37)
      a.fg = code - 30;
    else if (code >= 40 && code <= 47)
      a.bg = code - 40;
  } while (i < params.size());
}

Attributes g_attributes;

void write_text(const std::string& text) {
  if (text.empty()) return;
  const std::wstring wide = vexa_core::console::wide_from_utf8(text);
  DWORD written = 0;
  WriteConsoleW(g_screen, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void set_cursor_shown(bool shown) {
  CONSOLE_CURSOR_INFO info{};
  if (!GetConsoleCursorInfo(g_screen, &info)) return;
  info.bVisible = shown ? TRUE : FALSE;
  SetConsoleCursorInfo(g_screen, &info);
}

// Carries out one CSI sequence of the few the view writes: cursor position, erase display, SGR and
// the cursor's visibility.
void apply_sequence(std::string_view params, char final_byte) {
  switch (final_byte) {
    case 'H': {
      int row = 0, col = 0;
      std::size_t i = 0;
      while (i < params.size() && params[i] != ';') row = row * 10 + (params[i++] - '0');
      if (i < params.size()) ++i;
      while (i < params.size()) col = col * 10 + (params[i++] - '0');
      CONSOLE_SCREEN_BUFFER_INFO info{};
      GetConsoleScreenBufferInfo(g_screen, &info);
      const SHORT x = static_cast<SHORT>(info.srWindow.Left + (col > 0 ? col - 1 : 0));
      const SHORT y = static_cast<SHORT>(info.srWindow.Top + (row > 0 ? row - 1 : 0));
      SetConsoleCursorPosition(g_screen, COORD{x, y});
      break;
    }
    case 'J': {
      CONSOLE_SCREEN_BUFFER_INFO info{};
      GetConsoleScreenBufferInfo(g_screen, &info);
      const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      DWORD done = 0;
      FillConsoleOutputCharacterW(g_screen, L' ', cells, COORD{0, 0}, &done);
      FillConsoleOutputAttribute(g_screen, to_console(g_attributes), cells, COORD{0, 0}, &done);
      SetConsoleCursorPosition(g_screen, COORD{0, 0});
      break;
    }
    case 'm':
      apply_sgr(g_attributes, params);
      SetConsoleTextAttribute(g_screen, to_console(g_attributes));
      break;
    case 'h':
    case 'l':
      if (params == "?25") set_cursor_shown(final_byte == 'h');
      break;
    default:
      break;
  }
}

// The screen buffer as large as the window: no scroll bar, and the view's rows are the window's.
void fit_buffer() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(g_screen, &info)) return;
  const SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  if (info.dwSize.X != cols || info.dwSize.Y != rows) SetConsoleScreenBufferSize(g_screen, COORD{cols, rows});
}

void give_back() {
  if (InterlockedExchange(&g_active, 0) == 0) return;
  SetConsoleActiveScreenBuffer(g_out);
  SetConsoleMode(g_in, g_saved_in);
  SetConsoleMode(g_out, g_saved_out);
}

// Closing the console window, logging off or shutting down: the console is given back, then the
// system ends the process. (Ctrl-C is a key here: processed input is off.)
BOOL WINAPI on_control(DWORD) {
  give_back();
  return FALSE;
}

// A crash: the console first, then the system's own handling.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  give_back();
  return EXCEPTION_CONTINUE_SEARCH;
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
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(g_out, &info);
  g_screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (g_screen == INVALID_HANDLE_VALUE) return std::unexpected(std::string("Can't make a console screen buffer"));
  const SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  if (cols > 0 && rows > 0) SetConsoleScreenBufferSize(g_screen, COORD{cols, rows});
  const DWORD in_mode = (g_saved_in | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS) &
                        ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                            ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
  SetConsoleMode(g_in, in_mode);
  std::unique_ptr<Terminal> t(new Terminal());
  g_attributes = Attributes{};
  InterlockedExchange(&g_active, 1);
  SetConsoleCtrlHandler(on_control, TRUE);
  SetUnhandledExceptionFilter(on_crash);
  SetConsoleActiveScreenBuffer(g_screen);
  set_cursor_shown(false);
  t->last_size_ = t->size();
  return t;
}

Terminal::~Terminal() { restore(); }

void Terminal::restore() {
  if (restored_) return;
  restored_ = true;
  give_back();
  SetConsoleCtrlHandler(on_control, FALSE);
  SetUnhandledExceptionFilter(nullptr);
  if (g_screen != INVALID_HANDLE_VALUE) CloseHandle(g_screen);
  g_screen = INVALID_HANDLE_VALUE;
}

Size Terminal::size() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(g_screen, &info)) return {};
  const long rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  const long cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows <= 0 || cols <= 0) return {};
  return {static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)};
}

void Terminal::write(std::string_view bytes) {
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      write_text(text);
      text.clear();
      std::size_t j = i + 2;
      while (j < bytes.size() && !(bytes[j] >= '@' && bytes[j] <= '~')) ++j;
      if (j < bytes.size()) apply_sequence(bytes.substr(i + 2, j - i - 2), bytes[j]);
      i = j + 1;
      continue;
    }
    if (c != '\x18') text += c;
    ++i;
  }
  write_text(text);
}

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
  if (in.resized) fit_buffer();
  const Size now = size();
  if (now != last_size_) in.resized = true;
  last_size_ = now;
  return in;
}

}  // namespace vexa_cli::term
