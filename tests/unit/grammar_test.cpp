// Tests of the command-line grammar: user ids, and random command lines that must never crash.
#include "cli/grammar.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/run_cli.hpp"
#include "core/utils/console.hpp"

namespace {

using namespace vexa_cli;

TEST(Grammar, UserIdsAreDecimal) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"0", 0},     {"65535", 65535}, {"010", 10}, {"+7", 7}, {"65536", {}}, {"-1", {}},         {"-0", {}},
      {"0x10", {}}, {" 7", {}},       {"7 ", {}},  {"", {}},  {"1e3", {}},   {"99999999999", {}}};
  for (auto [text, expected] : cases) EXPECT_EQ(parse_user_id(text), expected) << text;
}

const std::vector<std::string> kWords = {
    "devices", "list",      "ls",          "uninstall",  "rm",       "enable",   "restore",   "disable",
    "info",    "update",    "completions", "repl",       "shell",    "help",     "-h",        "--help",
    "-V",      "--version", "-d",          "--device",   "-u",       "--user",   "-s",        "--state",
    "-r",      "--removal", "-l",          "--list",     "-q",       "--search", "--dry-run", "--dry-run=1",
    "--",      "-",         "all",         "enabled",    "ENABLED",  "unsafe",   "aosp",      "bash",
    "zsh",     "fish",      "elvish",      "powershell", "0",        "65535",    "65536",     "-1",
    "com.a.b", "",          " ",           "\xff\xfe",   "--user=5", "-u5",      "-dX",       "--state=all",
    "-sall",   "x=y"};

// Words after "info": package names, and near misses that the parser must judge.
const char* const kPackageWords[] = {"com.a.b", "com.google.android.youtube",
                                     "android", "com..b",
                                     "com.a.",  ".com.a",
                                     "com.1a",  "com.a-b",
                                     "-com.a",  "com.a=b",
                                     "help",    "list",
                                     "--json"};

// Parsing is deterministic and side-effect free for these words (no handler runs), so hundreds
// of random command lines cost little; each must end in a command or an exit status.
TEST(Grammar, RandomCommandLinesNeverThrow) {
  const auto& words = kWords;
  std::mt19937 rng(12345);
  std::string out, err;
  vexa_core::console::capture(&out, &err);
  for (int i = 0; i < 800; ++i) {
    std::vector<std::string> args;
    int n = static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) args.push_back(words[rng() % words.size()]);
    ParseOutcome outcome;
    ASSERT_NO_THROW(outcome = parse_command_line(args)) << i;
    if (auto* status = std::get_if<int>(&outcome)) {
      EXPECT_TRUE(*status == 0 || *status == 2);
    }
  }
  vexa_core::console::capture(nullptr, nullptr);
}

TEST(Grammar, ScopeIsTheSubcommandInUse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string_view> commands;
    bool others;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{"--version"}, {}, true},
      {{"-h"}, {}, true},
      {{"info", "com.a"}, {"info"}, false},
      {{"-V", "ls", "-s", "all"}, {"list"}, false},
      {{"ls", "-sh"}, {"list"}, true},
      {{"completions", "bash", "--help"}, {"completions"}, true},
      {{"help", "rm"}, {"uninstall"}, true},
      {{"help"}, {}, true},
      {{"help", "bogus"}, {}, true},
      {{"bogus", "list", "--search", "rm"}, {"list", "uninstall"}, false},
  };
  for (const auto& c : cases) {
    const ParserScope scope = parser_scope(c.args);
    EXPECT_FALSE(scope.all);
    EXPECT_EQ(scope.commands, c.commands) << (c.args.empty() ? "" : c.args.front());
    EXPECT_EQ(scope.others, c.others) << (c.args.empty() ? "" : c.args.front());
  }
}

// The parser built for the words in use (or none at all, for the version) answers every command
// line exactly as the parser of the whole grammar does: same command, status and printed texts.
TEST(Grammar, ScopedParserAnswersLikeTheWholeOne) {
  std::mt19937 rng(777);
  std::string out, err, full_out, full_err;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> args;
    int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) args.push_back(kWords[rng() % kWords.size()]);
    if (i < 4) args = i == 0 ? std::vector<std::string>{"--version"} : std::vector<std::string>{"help", kWords[i]};
    if (i >= 4 && i < 9) args = {"completions", kWords[35 + i]};  // bash to powershell
    if (i >= 9 && i < 9 + static_cast<int>(std::size(kPackageWords))) args = {"info", kPackageWords[i - 9]};
    out.clear(), err.clear(), full_out.clear(), full_err.clear();
    vexa_core::console::capture(&out, &err);
    const ParseOutcome scoped = parse_command_line(args);
    vexa_core::console::capture(&full_out, &full_err);
    const ParseOutcome full = parse_command_line(args, ParserScope{});
    vexa_core::console::capture(nullptr, nullptr);
    std::string line;
    for (const auto& a : args) line += "[" + a + "]";
    EXPECT_TRUE(scoped == full) << line;
    EXPECT_EQ(out, full_out) << line;
    EXPECT_EQ(err, full_err) << line;
  }
}

}  // namespace
