// Tests of the completion scripts: each carries the whole grammar, read from the grammar itself, for the program vexa.
#include "cli/completions.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/grammar.hpp"
#include "cli/handlers.hpp"
#include "core/utils/console.hpp"

namespace {

using namespace vexa_cli;

constexpr ShellKind kShells[] = {ShellKind::Bash, ShellKind::Elvish, ShellKind::Fish, ShellKind::Powershell,
                                 ShellKind::Zsh};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// True when the text holds the word standing on its own (not inside a longer word).
bool has_word(const std::string& text, const std::string& word) {
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool open = at == 0 || !word_char(text[at - 1]);
    const bool close = at + word.size() == text.size() || !word_char(text[at + word.size()]);
    if (open && close) return true;
  }
  return false;
}

struct GrammarWords {
  std::vector<std::string> typed;    // what a user types: names, aliases, values
  std::vector<std::string> options;  // option forms: -d, --device
  std::vector<std::string> help;     // the about texts and the help texts of values
};

GrammarWords grammar_words() {
  GrammarWords w;
  w.typed.emplace_back(kHelpCommand);
  for (const auto& c : grammar()) {
    w.typed.emplace_back(c.name);
    if (!c.alias.empty()) w.typed.emplace_back(c.alias);
    w.help.emplace_back(c.about);
    for (const auto& a : c.args) {
      if (!a.short_name.empty()) w.options.push_back("-" + std::string(a.short_name));
      if (!a.long_name.empty()) w.options.push_back("--" + std::string(a.long_name));
      for (const auto& v : a.choices) {
        w.typed.emplace_back(v.value);
        if (!v.help.empty()) w.help.emplace_back(v.help);
      }
    }
  }
  return w;
}

TEST(Completions, EveryScriptCarriesEveryWordOfTheGrammar) {
  const GrammarWords words = grammar_words();
  for (ShellKind shell : kShells) {
    const std::string script = completion_script(shell);
    for (const auto& w : words.typed) EXPECT_TRUE(has_word(script, w)) << w << " in script " << int(shell);
    for (const auto& o : words.options) {
      const std::string bare = o.substr(o.find_first_not_of('-'));  // fish names options without dashes
      EXPECT_TRUE(has_word(script, o) || has_word(script, bare)) << o << " in script " << int(shell);
    }
    if (shell == ShellKind::Bash) continue;  // bash shows no descriptions
    for (const auto& h : words.help) EXPECT_NE(script.find(h), std::string::npos) << h << " in script " << int(shell);
  }
}

TEST(Completions, EveryScriptRegistersForTheProgramName) {
  const std::string name(kProgramName);
  ASSERT_EQ(name, "vexa");
  const std::pair<ShellKind, std::string> cases[] = {
      {ShellKind::Bash, "complete -o nosort -F _vexa 'vexa'"},
      {ShellKind::Elvish, "set edit:completion:arg-completer['vexa'] = "},
      {ShellKind::Fish, "complete -c 'vexa' -f\n"},
      {ShellKind::Powershell, "Register-ArgumentCompleter -Native -CommandName 'vexa' -ScriptBlock {"},
      {ShellKind::Zsh, "compdef _vexa 'vexa'"},
  };
  for (const auto& [shell, registration] : cases)
    EXPECT_NE(completion_script(shell).find(registration), std::string::npos) << registration;
  EXPECT_EQ(completion_script(ShellKind::Zsh).rfind("#compdef vexa\n", 0), 0u);
}

TEST(Completions, CommandWritesTheScriptToStandardOutput) {
  for (ShellKind shell : kShells) {
    std::string out, err;
    vexa_core::console::capture(&out, &err);
    const CmdResult result = cmd_completions(shell);
    vexa_core::console::flush();
    vexa_core::console::capture(nullptr, nullptr);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(out, completion_script(shell));
    EXPECT_EQ(err, "");
  }
}

// The generators read every name from the grammar: none may be spelled in their source, or the
// scripts and the parser could drift apart.
TEST(Completions, GeneratorsSpellNoWordOfTheGrammar) {
  std::ifstream file(VEXA_SOURCE_DIR "/cli/completions.cpp");
  ASSERT_TRUE(file) << "source not found";
  std::stringstream source;
  source << file.rdbuf();
  const std::string text = source.str();
  GrammarWords words = grammar_words();
  words.typed.insert(words.typed.end(), words.options.begin(), words.options.end());
  for (const auto& w : words.typed) {
    EXPECT_EQ(text.find("\"" + w + "\""), std::string::npos) << w;
    EXPECT_EQ(text.find("'" + w + "'"), std::string::npos) << w;
  }
}

}  // namespace
