// Reading command lines: libedit with history and Ctrl-C reporting on a terminal, plain lines otherwise.
#include "cli/line_reader.hpp"

#include <histedit.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/repl_words.hpp"
#include "core/utils/console.hpp"
#include "core/utils/fs.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;

const char* prompt_text(EditLine* el) {
  const char* p = nullptr;
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  p = static_cast<const char*>(data);
  return p != nullptr ? p : "";
}

void on_interrupt(int) {}

// SIGINT is caught only while the prompt waits, so Ctrl-C interrupts the read (EINTR) and
// keeps its usual effect while a command runs.
class PromptSignals {
 public:
  PromptSignals() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the read must return
    sigaction(SIGINT, &sa, &old_);
  }
  ~PromptSignals() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

class EditorReader : public LineReader {
 public:
  EditorReader(EditLine* el) : el_(el) {}
  ~EditorReader() override { el_end(el_); }

  ReadLine read(std::string_view prompt) override {
    prompt_.assign(prompt);
    el_set(el_, EL_CLIENTDATA, prompt_.data());
    console::flush();
    PromptSignals signals;
    int count = 0;
    errno = 0;
    const char* line = el_gets(el_, &count);
    if (line == nullptr) {
      if (count == 0) {
        // Ctrl-D leaves the cursor after the prompt; the farewell goes on a line of its own.
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return {ReadLine::Kind::EndOfInput, {}};
      }
      if (errno == EINTR) {
        // libedit leaves the cursor on the interrupted line.
        std::fputs("\n", stdout);
        std::fflush(stdout);
        el_reset(el_);
        return {ReadLine::Kind::Interrupted, {}};
      }
      return {ReadLine::Kind::Failed, std::strerror(errno != 0 ? errno : EIO)};
    }
    std::string text(line, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return {ReadLine::Kind::Line, std::move(text)};
  }

 private:
  EditLine* el_;
  std::string prompt_;
};

}  // namespace

History::History() : history_(history_init()) {
  HistEvent ev;
  ::history(static_cast<::History*>(history_), &ev, H_SETSIZE, static_cast<int>(kHistorySize));
  ::history(static_cast<::History*>(history_), &ev, H_SETUNIQUE, 1);
}

History::~History() { history_end(static_cast<::History*>(history_)); }

// The history file holds one entry per line, oldest first, as typed (UTF-8). libedit's own file
// format escapes characters by code point, which garbles Unicode white space on the way back.
bool History::load(const std::filesystem::path& file) {
  auto text = vexa_core::utils::read_file(file);
  if (!text) return false;
  HistEvent ev;
  vexa_core::utils::for_each_line(*text, [&](std::string_view line) {
    if (line.empty() || line == "_HiStOrY_V2_") return;
    ::history(static_cast<::History*>(history_), &ev, H_ENTER, std::string(line).c_str());
  });
  return true;
}

void History::add(const std::string& line) {
  HistEvent ev;
  ::history(static_cast<::History*>(history_), &ev, H_ENTER, line.c_str());
  added_.push_back(line);
}

bool History::save(const std::filesystem::path& file) { return save_history_lines(file, added_); }

std::unique_ptr<LineReader> make_line_reader(History& history, std::string* error) {
  if (!::isatty(STDIN_FILENO)) return make_plain_reader();
  std::setlocale(LC_CTYPE, "");
  EditLine* el = el_init("vexa", stdin, stdout, stderr);
  if (el == nullptr) {
    *error = "Cannot create the line editor";
    return nullptr;
  }
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_SIGNAL, 1);
  // No completion here: Tab is text like any other character.
  el_set(el, EL_BIND, "^I", "ed-insert", nullptr);
  el_set(el, EL_PROMPT, prompt_text);
  el_set(el, EL_HIST, ::history, history.handle());
  return std::make_unique<EditorReader>(el);
}

}  // namespace vexa_cli
