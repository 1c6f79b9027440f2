// The completion model built from the grammar, and the text helpers the writers share.
#include "cli/completion_model.hpp"

#include <algorithm>
#include <cctype>
#include <span>

#include "cli/grammar.hpp"

namespace vexa_cli::completion {
namespace {

std::vector<Candidate> candidates_of(std::span<const ValueChoice> choices) {
  std::vector<Candidate> out;
  for (const auto& c : choices) out.push_back({std::string(c.value), std::string(c.help)});
  return out;
}

OptionModel automatic_flag(std::string_view short_name, std::string_view long_name, std::string_view help) {
  OptionModel o;
  o.short_name = short_name;
  o.long_name = long_name;
  o.help = help;
  o.ends_line = true;
  return o;
}

// Help and, unless it is the help subcommand, version: as the parser sets them on every scope.
void add_automatic_flags(std::vector<OptionModel>& out, bool with_version) {
  out.push_back(automatic_flag(kHelpFlagShort, kHelpFlagLong, kHelpFlagText));
  if (with_version) out.push_back(automatic_flag(kVersionFlagShort, kVersionFlagLong, kVersionFlagText));
}

}  // namespace

ProgramModel build_model() {
  ProgramModel p;
  p.name = kProgramName;
  add_automatic_flags(p.options, true);
  for (const CommandSpec& command : grammar()) {
    CommandModel c;
    c.names.emplace_back(command.name);
    if (!command.alias.empty()) c.names.emplace_back(command.alias);
    c.about = command.about;
    for (const ArgSpec& a : command.args) {
      if (a.positional()) {
        c.positionals.push_back(
            {std::string(a.id), std::string(a.value_name), a.required, a.many, candidates_of(a.choices)});
      } else {
        c.options.push_back({std::string(a.short_name), std::string(a.long_name), std::string(a.help),
                             a.kind != ArgKind::Flag, std::string(a.value_name), candidates_of(a.choices)});
      }
    }
    add_automatic_flags(c.options, true);
    p.commands.push_back(std::move(c));
  }
  // The help subcommand: its argument names one of the subcommands above.
  CommandModel h;
  h.names.emplace_back(kHelpCommand);
  h.about = kHelpAbout;
  std::vector<Candidate> targets;
  for (const auto& c : p.commands) targets.push_back({c.name(), c.about});
  h.positionals.push_back({std::string(kHelpArg), std::string(kHelpArgName), false, false, targets});
  add_automatic_flags(h.options, false);
  p.commands.push_back(std::move(h));
  return p;
}

// A shell identifier made from a name: letters, digits and underscores only.
std::string identifier(std::string_view text) {
  std::string id;
  for (unsigned char ch : text) id += std::isalnum(ch) != 0 ? static_cast<char>(ch) : '_';
  return id;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size())
    out.append(text.substr(start, at - start)).append(to);
  out.append(text.substr(start));
  return out;
}

// Escapes each listed character with a backslash.
std::string backslashed(std::string_view text, std::string_view specials) {
  std::string out;
  for (char ch : text) {
    if (specials.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Single-quoted word for bash and zsh: nothing is special inside but the quote itself.
std::string posix_quoted(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

std::vector<std::string> texts_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.text);
  return out;
}

bool any_help(const std::vector<Candidate>& candidates) {
  for (const auto& c : candidates)
    if (!c.help.empty()) return true;
  return false;
}

// Option words of a scope with their help texts, in declaration order.
std::vector<Candidate> option_words(const std::vector<OptionModel>& options) {
  std::vector<Candidate> out;
  for (const auto& o : options)
    for (const auto& f : o.forms()) out.push_back({f, o.help});
  return out;
}

std::vector<std::string> value_option_forms(const std::vector<OptionModel>& options) {
  std::vector<std::string> out;
  for (const auto& o : options)
    if (o.takes_value)
      for (const auto& f : o.forms()) out.push_back(f);
  return out;
}

std::vector<Scope> scopes(const ProgramModel& p) {
  static const std::vector<PositionalModel> kNone;
  std::vector<Scope> out{{"", {""}, &p.options, &kNone}};
  for (const auto& c : p.commands) out.push_back({c.name(), c.names, &c.options, &c.positionals});
  return out;
}

// Display text of a candidate in a menu: the word, then its help text in an aligned column.
std::string displayed(const Candidate& c, std::size_t width) {
  if (c.help.empty()) return c.text;
  return c.text + std::string(width > c.text.size() ? width - c.text.size() : 0, ' ') + "  " + c.help;
}

std::size_t widest(const std::vector<Candidate>& candidates) {
  std::size_t w = 0;
  for (const auto& c : candidates) w = std::max(w, c.text.size());
  return w;
}

}  // namespace vexa_cli::completion
