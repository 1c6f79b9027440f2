// Tests of the session history merge: what the history file holds after sessions end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/repl_words.hpp"

using vexa_cli::merge_history;

TEST(HistoryMerge, KeepsLinesOfSessionsThatEndedMeanwhile) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> added;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"no file yet", "", {"list", "exit"}, 100, "list\nexit\n"},
      // Another session saved "info a" after this one loaded the file: both are kept.
      {"two sessions", "devices\ninfo a\n", {"list", "exit"}, 100, "devices\ninfo a\nlist\nexit\n"},
      {"a repeat of the entry before is dropped", "list\n", {"list", "exit", "exit"}, 100, "list\nexit\n"},
      {"the newest entries within the cap", "a\nb\nc\n", {"d", "e"}, 3, "c\nd\ne\n"},
      {"CRLF, blank lines and libedit's heading", "_HiStOrY_V2_\r\na\r\n\r\nb", {}, 100, "a\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_history(c.file, c.added, c.limit), c.out) << c.what;
}
