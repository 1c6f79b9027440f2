// The model of what may stand where on a vexa command line, read from the grammar, with the text
// helpers and the per-shell writers that turn it into completion scripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_cli::completion {

// What may stand where on a command line: read from the grammar, and for the parser's automatic
// parts (help and version flags, the help subcommand) from the parser built from that grammar.

struct Candidate {
  std::string text;
  std::string help;  // empty when the word has no help text
};

struct OptionModel {
  std::string short_name;  // "d" for -d; empty when none
  std::string long_name;   // "device" for --device; empty when none
  std::string help;
  bool takes_value = false;
  std::string value_name;
  std::vector<Candidate> values;  // the value set; empty for free text
  bool ends_line = false;         // help and version: nothing is parsed after them

  std::vector<std::string> forms() const {
    std::vector<std::string> f;
    if (!short_name.empty()) f.push_back("-" + short_name);
    if (!long_name.empty()) f.push_back("--" + long_name);
    return f;
  }
};

struct PositionalModel {
  std::string id;
  std::string value_name;
  bool required = false;
  bool many = false;              // repeats until the end of the line
  std::vector<Candidate> values;  // empty for free text
};

struct CommandModel {
  std::vector<std::string> names;  // the name, then its alias
  std::string about;
  std::vector<OptionModel> options;
  std::vector<PositionalModel> positionals;

  const std::string& name() const { return names.front(); }
};

struct ProgramModel {
  std::string name;
  std::vector<OptionModel> options;  // accepted before the subcommand
  std::vector<CommandModel> commands;

  // Every subcommand name and alias, each with the about text of its subcommand.
  std::vector<Candidate> command_words() const {
    std::vector<Candidate> words;
    for (const auto& c : commands)
      for (const auto& n : c.names) words.push_back({n, c.about});
    return words;
  }
};

// The model of the whole program: the grammar plus the parser's automatic parts.
ProgramModel build_model();

// Text helpers shared by the writers.

// A shell identifier made from a name: letters, digits and underscores only.
std::string identifier(std::string_view text);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Escapes each listed character with a backslash.
std::string backslashed(std::string_view text, std::string_view specials);
// Single-quoted word for bash and zsh: nothing is special inside but the quote itself.
std::string posix_quoted(std::string_view text);
std::vector<std::string> texts_of(const std::vector<Candidate>& candidates);
bool any_help(const std::vector<Candidate>& candidates);
// Option words of a scope with their help texts, in declaration order.
std::vector<Candidate> option_words(const std::vector<OptionModel>& options);
// Every form (-d, --device) of the options of a scope that take a value, in declaration order.
std::vector<std::string> value_option_forms(const std::vector<OptionModel>& options);

template <typename Quote>
std::string quoted_list(const std::vector<std::string>& words, Quote quote, std::string_view separator = " ") {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += quote(w);
  }
  return out;
}

// A part of the command line with options of its own: the program itself (empty key) or a subcommand.
struct Scope {
  std::string key;
  std::vector<std::string> names;
  const std::vector<OptionModel>* options;
  const std::vector<PositionalModel>* positionals;
};

std::vector<Scope> scopes(const ProgramModel& p);

// Display text of a candidate in a menu (elvish and PowerShell): the word, then its help text in an
// aligned column of the given width.
std::string displayed(const Candidate& c, std::size_t width);
std::size_t widest(const std::vector<Candidate>& candidates);

// One writer per shell, each in its own file.
std::string bash_script(const ProgramModel& p);
std::string zsh_script(const ProgramModel& p);
std::string fish_script(const ProgramModel& p);
std::string elvish_script(const ProgramModel& p);
std::string powershell_script(const ProgramModel& p);

}  // namespace vexa_cli::completion
