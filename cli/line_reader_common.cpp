// The parts of the session's line reading that every system shares: plain lines from a pipe or
// file, and saving the history file merged with what other sessions saved meanwhile.
#include <iostream>

#include "cli/line_reader.hpp"
#include "cli/repl_words.hpp"
#include "core/utils/console.hpp"
#include "core/utils/fs.hpp"

namespace vexa_cli {
namespace {

class PlainReader : public LineReader {
 public:
  ReadLine read(std::string_view) override {
    vexa_core::console::flush();
    std::string text;
    if (!std::getline(std::cin, text)) {
      if (std::cin.bad()) return {ReadLine::Kind::Failed, "cannot read standard input"};
      return {ReadLine::Kind::EndOfInput, {}};
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return {ReadLine::Kind::Line, std::move(text)};
  }
};

}  // namespace

std::unique_ptr<LineReader> make_plain_reader() { return std::make_unique<PlainReader>(); }

bool save_history_lines(const std::filesystem::path& file, const std::vector<std::string>& added) {
  (void)vexa_core::utils::create_dir_all(file.parent_path());
  std::filesystem::path lock_path = file;
  lock_path += ".lock";
  vexa_core::utils::FileLock lock(lock_path);
  // A missing or unreadable file merges as empty: this session's lines are saved all the same.
  const std::string current = vexa_core::utils::read_file(file).value_or(std::string());
  return vexa_core::utils::write_file_atomic(file, merge_history(current, added, kHistorySize)).has_value();
}

}  // namespace vexa_cli
