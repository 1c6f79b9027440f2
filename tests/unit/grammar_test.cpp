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

// Parsing is deterministic and side-effect free for these words (no handler runs), so hundreds
// of random command lines cost little; each must end in a command or an exit status.
TEST(Grammar, RandomCommandLinesNeverThrow) {
  const std::vector<std::string> words = {
      "devices", "list",      "ls",          "uninstall",  "rm",       "enable",   "restore",   "disable",
      "info",    "update",    "completions", "repl",       "shell",    "help",     "-h",        "--help",
      "-V",      "--version", "-d",          "--device",   "-u",       "--user",   "-s",        "--state",
      "-r",      "--removal", "-l",          "--list",     "-q",       "--search", "--dry-run", "--dry-run=1",
      "--",      "-",         "all",         "enabled",    "ENABLED",  "unsafe",   "aosp",      "bash",
      "zsh",     "fish",      "elvish",      "powershell", "0",        "65535",    "65536",     "-1",
      "com.a.b", "",          " ",           "\xff\xfe",   "--user=5", "-u5",      "-dX",       "--state=all",
      "-sall",   "x=y"};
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

}  // namespace
