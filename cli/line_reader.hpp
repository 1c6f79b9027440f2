// Reading command lines for the interactive session: a line editor on a terminal, plain lines otherwise.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_cli {

struct ReadLine {
  enum class Kind { Line, Interrupted, EndOfInput, Failed } kind;
  std::string text;  // the line (without its line break), or the failure description
};

// The most entries the session history keeps, in memory and in its file.
inline constexpr std::size_t kHistorySize = 100;

// Session history: at most 100 entries, a line equal to the previous entry is not added again.
class History {
 public:
  History();
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  bool load(const std::filesystem::path& file);
  void add(const std::string& line);
  // Merges this session's lines into the file as it is now, under a lock, so that sessions ending
  // together keep each other's lines; written to a temporary file in the same folder, then
  // renamed: the old file survives any failure.
  bool save(const std::filesystem::path& file);
  void* handle() { return history_; }

 private:
  void* history_;
  std::vector<std::string> added_;  // lines entered in this session, in order
};

class LineReader {
 public:
  virtual ~LineReader() = default;
  virtual ReadLine read(std::string_view prompt) = 0;
};

// A line editor when standard input is a terminal, else a plain line reader (no prompt, no
// terminal control sequences). Null when the editor cannot be created.
std::unique_ptr<LineReader> make_line_reader(History& history, std::string* error);

// Shared by the systems' readers: plain lines from standard input, and the history file's save
// (this session's lines merged into the file as it is now, under a lock, replaced atomically).
std::unique_ptr<LineReader> make_plain_reader();
bool save_history_lines(const std::filesystem::path& file, const std::vector<std::string>& added);

}  // namespace vexa_cli
