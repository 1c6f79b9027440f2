// Reading command lines on Windows: the console's own line editing with Ctrl-C and Ctrl-Z/Ctrl-D, plain lines
// otherwise.
#include <windows.h>

#include <atomic>
#include <deque>
#include <iostream>

#include "cli/line_reader.hpp"
#include "core/utils/console.hpp"
#include "core/utils/fs.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;

constexpr wchar_t kCtrlD = 0x04;
constexpr wchar_t kCtrlZ = 0x1A;

struct Entries {
  std::deque<std::string> lines;
};

std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_control(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted = true;
  return TRUE;
}

// Ctrl-C is caught only while the prompt waits; while a command runs it keeps its usual effect.
class PromptSignals {
 public:
  PromptSignals() {
    g_interrupted = false;
    ::SetConsoleCtrlHandler(on_control, TRUE);
  }
  ~PromptSignals() { ::SetConsoleCtrlHandler(on_control, FALSE); }
};

class ConsoleReader : public LineReader {
 public:
  explicit ConsoleReader(HANDLE in) : in_(in) {}

  ReadLine read(std::string_view prompt) override {
    console::out(prompt);
    console::flush();
    PromptSignals signals;
    std::wstring line;
    wchar_t buffer[1024];
    while (true) {
      // Ctrl-D and Ctrl-Z end the read at once, as Enter does, so that they can end the session.
      CONSOLE_READCONSOLE_CONTROL control{};
      control.nLength = sizeof control;
      control.dwCtrlWakeupMask = (1u << kCtrlD) | (1u << kCtrlZ);
      DWORD count = 0;
      if (!::ReadConsoleW(in_, buffer, static_cast<DWORD>(std::size(buffer)), &count, &control)) {
        if (::GetLastError() == ERROR_OPERATION_ABORTED || g_interrupted) return interrupted();
        return {ReadLine::Kind::Failed, "cannot read the console"};
      }
      // Ctrl-C gives an empty read without a line break.
      if (count == 0) return interrupted();
      line.append(buffer, count);
      auto control_char = line.find_first_of(std::wstring{kCtrlD, kCtrlZ});
      if (control_char != std::wstring::npos) {
        // Typed on an empty line it ends the input; after some text it is dropped with the line.
        bool at_start = control_char == 0;
        console::out("\n");
        console::flush();
        if (at_start) return {ReadLine::Kind::EndOfInput, {}};
        return interrupted_quietly();
      }
      if (!line.empty() && line.back() == L'\n') break;
      if (g_interrupted) return interrupted();
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    if (g_interrupted) return interrupted();
    return {ReadLine::Kind::Line, console::utf8_from_wide(line)};
  }

 private:
  static ReadLine interrupted() {
    console::out("\n");
    console::flush();
    return {ReadLine::Kind::Interrupted, {}};
  }
  static ReadLine interrupted_quietly() { return {ReadLine::Kind::Line, {}}; }

  HANDLE in_;
};

}  // namespace

History::History() : history_(new Entries) {}

History::~History() { delete static_cast<Entries*>(history_); }

// The same file as on Linux: one entry per line, oldest first, UTF-8.
bool History::load(const std::filesystem::path& file) {
  auto text = vexa_core::utils::read_file(file);
  if (!text) return false;
  vexa_core::utils::for_each_line(*text, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "_HiStOrY_V2_") return;
    add(std::string(line));
  });
  return true;
}

void History::add(const std::string& line) {
  auto& lines = static_cast<Entries*>(history_)->lines;
  added_.push_back(line);
  if (!lines.empty() && lines.back() == line) return;
  lines.push_back(line);
  while (lines.size() > kHistorySize) lines.pop_front();
}

bool History::save(const std::filesystem::path& file) { return save_history_lines(file, added_); }

std::unique_ptr<LineReader> make_line_reader(History&, std::string*) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return make_plain_reader();
  // The console edits the line (arrows, Home/End, F7 for this session's lines) and echoes it.
  ::SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  return std::make_unique<ConsoleReader>(in);
}

}  // namespace vexa_cli
