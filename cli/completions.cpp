// Shell-completion scripts generated from the command grammar, one writer per shell, and the completions command.
#include "cli/completions.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.hpp"
#include "cli/handlers.hpp"
#include "core/utils/console.hpp"

namespace vexa_cli {
namespace {

// ---------------------------------------------------------------------------------------------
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

std::vector<Candidate> candidates_of(std::span<const ValueChoice> choices) {
  std::vector<Candidate> out;
  for (const auto& c : choices) out.push_back({std::string(c.value), std::string(c.help)});
  return out;
}

void add_automatic_flags(const CLI::App& app, std::vector<OptionModel>& out) {
  for (const CLI::Option* flag : {app.get_help_ptr(), app.get_version_ptr()}) {
    if (flag == nullptr) continue;
    OptionModel o;
    if (!flag->get_snames().empty()) o.short_name = flag->get_snames().front();
    if (!flag->get_lnames().empty()) o.long_name = flag->get_lnames().front();
    o.help = flag->get_description();
    o.ends_line = true;
    out.push_back(std::move(o));
  }
}

ProgramModel build_model() {
  const auto parser = build_parser();
  ProgramModel p;
  p.name = kProgramName;
  add_automatic_flags(*parser, p.options);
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
    add_automatic_flags(*parser->get_subcommand(std::string(command.name)), c.options);
    p.commands.push_back(std::move(c));
  }
  // The parser's help subcommand: its argument names one of the subcommands above.
  const CLI::App& help = *parser->get_subcommand(std::string(kHelpCommand));
  CommandModel h;
  h.names.emplace_back(kHelpCommand);
  h.about = kHelpAbout;
  std::vector<Candidate> targets;
  for (const auto& c : p.commands) targets.push_back({c.name(), c.about});
  for (const CLI::Option* o : help.get_options()) {
    if (!o->get_positional()) continue;
    h.positionals.push_back(
        {o->get_name(), o->get_type_name(), o->get_required(), o->get_items_expected_max() > 1, targets});
  }
  add_automatic_flags(help, h.options);
  p.commands.push_back(std::move(h));
  return p;
}

// ---------------------------------------------------------------------------------------------
// Text helpers shared by the writers.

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

// Single-quoted word for fish: backslash and quote are escaped with a backslash.
std::string fish_quoted(std::string_view text) { return "'" + backslashed(text, "\\'") + "'"; }

// Single-quoted word for elvish: a quote is doubled.
std::string elvish_quoted(std::string_view text) { return "'" + replace_all(text, "'", "''") + "'"; }

// Single-quoted word for PowerShell: a quote is doubled, and PowerShell also takes the typographic
// single quotes (U+2018 to U+201B) as quote characters.
std::string powershell_quoted(std::string_view text) {
  std::string out = replace_all(text, "'", "''");
  for (std::string_view q : {"\u2018", "\u2019", "\u201A", "\u201B"})
    out = replace_all(out, q, std::string(q) + std::string(q));
  return "'" + out + "'";
}

template <typename Quote>
std::string quoted_list(const std::vector<std::string>& words, Quote quote, std::string_view separator = " ") {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += quote(w);
  }
  return out;
}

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

// A part of the command line with options of its own: the program itself (empty key) or a subcommand.
struct Scope {
  std::string key;
  std::vector<std::string> names;
  const std::vector<OptionModel>* options;
  const std::vector<PositionalModel>* positionals;
};

std::vector<Scope> scopes(const ProgramModel& p) {
  static const std::vector<PositionalModel> kNone;
  std::vector<Scope> out{{"", {""}, &p.options, &kNone}};
  for (const auto& c : p.commands) out.push_back({c.name(), c.names, &c.options, &c.positionals});
  return out;
}

// ---------------------------------------------------------------------------------------------
// bash: one function registered with `complete -F`. It walks the words before the cursor to find
// the subcommand, an option waiting for its value and the number of positional arguments, then
// offers the words that fit there. Matching is done here (no compgen -W, which would expand the
// words a second time).

std::string bash_script(const ProgramModel& p) {
  const std::string id = identifier(p.name);
  const std::string fn = "_" + id;
  const std::string h = "__" + id;
  std::string s;
  s += "# Completion of " + p.name + " for bash, generated from its command grammar.\n\n";

  s += "# Adds each of the words after the first argument that starts with it.\n";
  s += h + "_add() {\n";
  s += "    local cur=$1 word\n";
  s += "    shift\n";
  s += "    for word in \"$@\"; do\n";
  s += "        if [[ $word == \"$cur\"* ]]; then COMPREPLY+=(\"$word\"); fi\n";
  s += "    done\n";
  s += "}\n\n";

  s += "# Sets cmd to the subcommand that the word names; fails for any other word.\n";
  s += h + "_command() {\n";
  s += "    case $1 in\n";
  for (const auto& c : p.commands)
    s += "        " + quoted_list(c.names, posix_quoted, " | ") + ") cmd=" + posix_quoted(c.name()) + " ;;\n";
  s += "        *) return 1 ;;\n";
  s += "    esac\n";
  s += "}\n\n";

  s += "# Succeeds when the option ($2) of the subcommand ($1, empty before it) takes a value.\n";
  s += h + "_takes_value() {\n";
  s += "    case $1 in\n";
  for (const auto& sc : scopes(p)) {
    std::vector<std::string> forms;
    for (const auto& o : *sc.options)
      if (o.takes_value)
        for (const auto& f : o.forms()) forms.push_back(f);
    if (forms.empty()) continue;
    s += "        " + posix_quoted(sc.key) + ")\n";
    s += "            case $2 in\n";
    s += "                " + quoted_list(forms, posix_quoted, " | ") + ") return 0 ;;\n";
    s += "            esac ;;\n";
  }
  s += "    esac\n";
  s += "    return 1\n";
  s += "}\n\n";

  s += "# Adds the values of the option ($2) of the subcommand ($1) that start with $3.\n";
  s += h + "_option_values() {\n";
  s += "    case $1 in\n";
  for (const auto& sc : scopes(p)) {
    std::string arms;
    for (const auto& o : *sc.options)
      if (o.takes_value && !o.values.empty())
        arms += "                " + quoted_list(o.forms(), posix_quoted, " | ") + ") " + h + "_add \"$3\" " +
                quoted_list(texts_of(o.values), posix_quoted) + " ;;\n";
    if (arms.empty()) continue;
    s += "        " + posix_quoted(sc.key) + ")\n";
    s += "            case $2 in\n" + arms + "            esac ;;\n";
  }
  s += "    esac\n";
  s += "}\n\n";

  s += "# Adds the values of positional argument number $2 of the subcommand ($1) that start with $3;\n";
  s += "# fails when the subcommand takes no positional argument there.\n";
  s += h + "_positional() {\n";
  s += "    case $1 in\n";
  for (const auto& c : p.commands) {
    if (c.positionals.empty()) continue;
    s += "        " + posix_quoted(c.name()) + ")\n";
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& pos = c.positionals[i];
      const std::string add =
          pos.values.empty() ? "" : h + "_add \"$3\" " + quoted_list(texts_of(pos.values), posix_quoted) + "; ";
      s += "            if (($2 " + std::string(pos.many ? ">=" : "==") + " " + std::to_string(i + 1) + ")); then " +
           add + "return 0; fi\n";
    }
    s += "            ;;\n";
  }
  s += "    esac\n";
  s += "    return 1\n";
  s += "}\n\n";

  s += "# Adds the options of the subcommand ($1, empty before it) that start with $2.\n";
  s += h + "_options() {\n";
  s += "    case $1 in\n";
  for (const auto& sc : scopes(p)) {
    auto words = texts_of(option_words(*sc.options));
    if (words.empty()) continue;
    s += "        " + posix_quoted(sc.key) + ") " + h + "_add \"$2\" " + quoted_list(words, posix_quoted) + " ;;\n";
  }
  s += "    esac\n";
  s += "}\n\n";

  s += fn + "() {\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} cmd='' pending='' ended=0 count=0 i word\n";
  s += "    COMPREPLY=()\n";
  s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        word=${COMP_WORDS[i]}\n";
  s += "        if [[ -n $pending ]]; then\n";
  s += "            # With = among the word breaks, --option=value arrives as three words.\n";
  s += "            [[ $word == = ]] || pending=''\n";
  s += "        elif ((!ended)) && [[ -n $cmd && $word == -- ]]; then\n";
  s += "            ended=1\n";
  s += "        elif ((!ended)) && [[ $word == -?* ]]; then\n";
  s += "            if " + h + "_takes_value \"$cmd\" \"$word\"; then pending=$word; fi\n";
  s += "        elif [[ -z $cmd ]]; then\n";
  s += "            " + h + "_command \"$word\" || return 0\n";
  s += "        else\n";
  s += "            count=$((count + 1))\n";
  s += "        fi\n";
  s += "    done\n";
  s += "    if [[ -n $pending ]]; then\n";
  s += "        [[ $cur == = ]] && cur=''\n";
  s += "        " + h + "_option_values \"$cmd\" \"$pending\" \"$cur\"\n";
  s += "    elif ((!ended)) && [[ $cur == -* ]]; then\n";
  s += "        " + h + "_options \"$cmd\" \"$cur\"\n";
  s += "    elif [[ -z $cmd ]]; then\n";
  s += "        " + h + "_add \"$cur\" " + quoted_list(texts_of(p.command_words()), posix_quoted) + "\n";
  s += "    elif ! " + h + "_positional \"$cmd\" $((count + 1)) \"$cur\" && ((!ended)); then\n";
  s += "        " + h + "_options \"$cmd\" \"$cur\"\n";
  s += "    fi\n";
  s += "    return 0\n";
  s += "}\n\n";

  s += "# Candidates keep the order of the grammar where bash can (nosort needs bash 4.4).\n";
  s += "complete -o nosort -F " + fn + " " + posix_quoted(p.name) + " 2>/dev/null || complete -F " + fn + " " +
       posix_quoted(p.name) + "\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// zsh: a #compdef function built on _arguments, with _describe for value sets so that the help
// texts show beside the values and the grammar's order is kept.

// Text inside the brackets of an _arguments option description.
std::string zsh_explanation(std::string_view text) { return backslashed(text, "\\[]:"); }
// Message or value word of an _arguments or _describe entry, where a colon separates fields.
std::string zsh_field(std::string_view text) { return backslashed(text, "\\:"); }

struct ZshValueSet {
  std::string function;
  std::string label;
  const std::vector<Candidate>* values;
};

std::string zsh_describe_function(const std::string& function, std::string_view tag, std::string_view label,
                                  const std::vector<Candidate>& values) {
  std::string s = function + "() {\n    local -a values=(\n";
  for (const auto& v : values) {
    std::string entry = zsh_field(v.text);
    if (!v.help.empty()) entry += ":" + backslashed(v.help, "\\");  // _describe drops lone backslashes
    s += "        " + posix_quoted(entry) + "\n";
  }
  s += "    )\n";
  s += "    _describe -V -t " + posix_quoted(tag) + " " + posix_quoted(label) + " values\n";
  s += "}\n\n";
  return s;
}

std::string zsh_script(const ProgramModel& p) {
  const std::string id = identifier(p.name);
  const std::string fn = "_" + id;
  std::string s;
  s += "#compdef " + p.name + "\n\n";
  s += "# Completion of " + p.name + " for zsh, generated from its command grammar.\n\n";

  std::string helpers;
  const auto values_function = [&](const std::string& scope, const std::string& arg, std::string_view label,
                                   const std::vector<Candidate>& values) {
    const std::string name = fn + "__" + identifier(scope) + "__" + identifier(arg);
    helpers += zsh_describe_function(name, "values", label, values);
    return name;
  };

  const auto option_lines = [&](const std::string& scope, const std::vector<OptionModel>& options,
                                std::string_view indent) {
    std::string lines;
    for (const auto& o : options) {
      const auto forms = o.forms();
      const std::string exclusion = o.ends_line ? "(- : *)" : "(" + quoted_list(forms, [](auto& f) { return f; }) + ")";
      std::string action;
      if (o.takes_value) {
        const std::string target =
            o.values.empty()
                ? " "
                : values_function(scope, o.long_name.empty() ? o.short_name : o.long_name, o.value_name, o.values);
        action = ":" + zsh_field(o.value_name) + ":" + target;
      }
      for (const auto& f : forms) {
        const bool is_short = f.size() == 2;
        const std::string value_form = o.takes_value ? (is_short ? "+" : "=") : "";
        lines += std::string(indent) +
                 posix_quoted(exclusion + f + value_form + "[" + zsh_explanation(o.help) + "]" + action) + " \\\n";
      }
    }
    return lines;
  };

  std::string body;
  body += fn + "() {\n";
  body += "    local curcontext=$curcontext state state_descr line ret=1\n";
  body += "    typeset -A opt_args\n";
  body += "    _arguments -s -S -C \\\n";
  body += option_lines("", p.options, "        ");
  body += "        " + posix_quoted(":subcommand:" + fn + "_commands") + " \\\n";
  body += "        '*:: :->subcommand' && ret=0\n";
  body += "    if [[ $state == subcommand ]]; then\n";
  body += "        curcontext=${curcontext%:*:*}:" + id + "-$words[1]:\n";
  body += "        case $words[1] in\n";
  for (const auto& c : p.commands) {
    body += "            (" + quoted_list(c.names, posix_quoted, "|") + ")\n";
    body += "                _arguments -s -S \\\n";
    const std::string indent = "                    ";
    std::string lines = option_lines(c.name(), c.options, indent);
    for (const auto& pos : c.positionals) {
      const std::string target =
          pos.values.empty() ? " " : values_function(c.name(), pos.id, pos.value_name, pos.values);
      const std::string lead = pos.many ? "*:" : (pos.required ? ":" : "::");
      lines += indent + posix_quoted(lead + zsh_field(pos.value_name) + ":" + target) + " \\\n";
    }
    body += lines;
    body += "                    && ret=0\n";
    body += "                ;;\n";
  }
  body += "        esac\n";
  body += "    fi\n";
  body += "    return ret\n";
  body += "}\n\n";

  s += zsh_describe_function(fn + "_commands", "commands", "subcommand", p.command_words());
  s += helpers;
  s += body;
  s += "# Loaded from fpath by compinit: complete now. Sourced: register with compdef.\n";
  s += "if [[ $funcstack[1] == " + fn + " ]]; then\n";
  s += "    " + fn + " \"$@\"\n";
  s += "elif (( $+functions[compdef] )); then\n";
  s += "    compdef " + fn + " " + posix_quoted(p.name) + "\n";
  s += "else\n";
  s += "    print -ru2 -- " + posix_quoted(p.name + " completion: run compinit before loading this script") + "\n";
  s += "fi\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// fish: `complete` rules with conditions. A scanner walks the tokens before the cursor the same way
// the parser does, so a value or a package name that happens to equal a subcommand name is not
// taken for the subcommand, and positional arguments are counted.

std::string fish_values_function(const std::string& name, const std::vector<Candidate>& values) {
  std::string s = "function " + name + "\n";
  if (any_help(values)) {
    s += "    printf '%s\\t%s\\n'";
    for (const auto& v : values) s += " " + fish_quoted(v.text) + " " + fish_quoted(v.help);
  } else {
    s += "    printf '%s\\n' " + quoted_list(texts_of(values), fish_quoted);
  }
  s += "\nend\n\n";
  return s;
}

std::string fish_script(const ProgramModel& p) {
  const std::string id = identifier(p.name);
  const std::string h = "__" + id;
  const std::string prog = fish_quoted(p.name);
  std::string s;
  s += "# Completion of " + p.name + " for fish, generated from its command grammar.\n\n";

  s += "# Prints the subcommand that the word names; fails for any other word.\n";
  s += "function " + h + "_command --argument-names word\n";
  for (const auto& c : p.commands) {
    s += "    if contains -- \"$word\" " + quoted_list(c.names, fish_quoted) + "\n";
    s += "        echo " + fish_quoted(c.name()) + "\n";
    s += "        return 0\n";
    s += "    end\n";
  }
  s += "    return 1\n";
  s += "end\n\n";

  s += "# Succeeds when the option of the subcommand (empty before it) takes a value.\n";
  s += "function " + h + "_takes_value --argument-names command option\n";
  for (const auto& sc : scopes(p)) {
    std::vector<std::string> forms;
    for (const auto& o : *sc.options)
      if (o.takes_value)
        for (const auto& f : o.forms()) forms.push_back(f);
    if (forms.empty()) continue;
    s += "    if test \"$command\" = " + fish_quoted(sc.key) + "\n";
    s += "        contains -- \"$option\" " + quoted_list(forms, fish_quoted) + "\n";
    s += "        return\n";
    s += "    end\n";
  }
  s += "    return 1\n";
  s += "end\n\n";

  s += "# Walks the tokens before the cursor: sets " + h + "_cmd (the subcommand, empty before it),\n";
  s += "# " + h + "_count (its positional arguments so far) and " + h + "_pending (1 when an option waits\n";
  s += "# for its value); fails after an unknown subcommand.\n";
  s += "function " + h + "_scan\n";
  s += "    set -g " + h + "_cmd ''\n";
  s += "    set -g " + h + "_count 0\n";
  s += "    set -g " + h + "_pending 0\n";
  s += "    set -l ended 0\n";
  s += "    for token in (commandline -opc)[2..-1]\n";
  s += "        if test $" + h + "_pending -eq 1\n";
  s += "            set -g " + h + "_pending 0\n";
  s += "        else if test $ended -eq 0 -a -n \"$" + h + "_cmd\" -a \"x$token\" = 'x--'\n";
  s += "            set ended 1\n";
  s += "        else if test $ended -eq 0; and string match -q -- '-?*' $token\n";
  s += "            " + h + "_takes_value \"$" + h + "_cmd\" $token; and set -g " + h + "_pending 1\n";
  s += "        else if test -z \"$" + h + "_cmd\"\n";
  s += "            set -g " + h + "_cmd (" + h + "_command $token); or return 1\n";
  s += "        else\n";
  s += "            set -g " + h + "_count (math $" + h + "_count + 1)\n";
  s += "        end\n";
  s += "    end\n";
  s += "end\n\n";

  s += "# Succeeds when the cursor is in the subcommand (none given: before any subcommand).\n";
  s += "function " + h + "_using\n";
  s += "    " + h + "_scan; or return 1\n";
  s += "    test \"$" + h + "_cmd\" = \"$argv[1]\"\n";
  s += "end\n\n";

  s += "# Succeeds when the cursor is at positional argument number $index of the subcommand; with\n";
  s += "# \"many\", at that one or any later.\n";
  s += "function " + h + "_at --argument-names command index many\n";
  s += "    " + h + "_using $command; and test $" + h + "_pending -eq 0; or return 1\n";
  s += "    set -l here (math $" + h + "_count + 1)\n";
  s += "    if test \"$many\" = many\n";
  s += "        test $here -ge $index\n";
  s += "    else\n";
  s += "        test $here -eq $index\n";
  s += "    end\n";
  s += "end\n\n";

  std::string rules;
  std::string functions;
  const auto values_function = [&](const std::string& scope, const std::string& arg,
                                   const std::vector<Candidate>& values) {
    const std::string name = h + "_" + identifier(scope) + "_" + identifier(arg);
    functions += fish_values_function(name, values);
    return name;
  };
  const auto option_rules = [&](const std::string& scope, const std::vector<OptionModel>& options) {
    for (const auto& o : options) {
      rules += "complete -c " + prog + " -n " + fish_quoted(h + "_using " + fish_quoted(scope));
      if (!o.short_name.empty()) rules += " -s " + fish_quoted(o.short_name);
      if (!o.long_name.empty()) rules += " -l " + fish_quoted(o.long_name);
      if (o.takes_value) {
        rules += " -x";
        if (!o.values.empty())
          rules += " -k -a " +
                   fish_quoted(
                       "(" + values_function(scope, o.long_name.empty() ? o.short_name : o.long_name, o.values) + ")");
      }
      rules += " -d " + fish_quoted(o.help) + "\n";
    }
  };

  rules += "# Nothing " + p.name + " takes is a file name.\n";
  rules += "complete -c " + prog + " -f\n";
  option_rules("", p.options);
  rules += "complete -c " + prog + " -n " + fish_quoted(h + "_using ''") + " -k -a " +
           fish_quoted("(" + values_function("", "commands", p.command_words()) + ")") + "\n";
  for (const auto& c : p.commands) {
    option_rules(c.name(), c.options);
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& pos = c.positionals[i];
      if (pos.values.empty()) continue;
      const std::string condition =
          h + "_at " + fish_quoted(c.name()) + " " + std::to_string(i + 1) + (pos.many ? " many" : "");
      rules += "complete -c " + prog + " -n " + fish_quoted(condition) + " -k -a " +
               fish_quoted("(" + values_function(c.name(), pos.id, pos.values) + ")") + "\n";
    }
  }
  s += functions;
  s += rules;
  return s;
}

// ---------------------------------------------------------------------------------------------
// elvish and PowerShell: the grammar as a data table and a fixed walker over it.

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

// A list of candidates, one [word display] pair a line.
std::string elvish_candidates(const std::vector<Candidate>& candidates, const std::string& indent) {
  if (candidates.empty()) return "[]";
  const std::size_t width = widest(candidates);
  std::string s = "[\n";
  for (const auto& c : candidates)
    s += indent + "    [" + elvish_quoted(c.text) + " " + elvish_quoted(displayed(c, width)) + "]\n";
  return s + indent + "]";
}

std::string elvish_scope(const std::vector<OptionModel>& options,
                         const std::vector<std::vector<Candidate>>& positionals, bool many, const std::string& indent) {
  const std::string in = indent + "    ";
  std::string s = "[\n";
  std::string value_options;
  for (const auto& o : options) {
    if (!o.takes_value) continue;
    for (const auto& f : o.forms())
      value_options += in + "    &" + elvish_quoted(f) + "=" + elvish_candidates(o.values, in + "    ") + "\n";
  }
  s += in + "&value-options=" + (value_options.empty() ? "[&]" : "[\n" + value_options + in + "]") + "\n";
  s += in + "&options=" + elvish_candidates(option_words(options), in) + "\n";
  s += in + "&positionals=[";
  for (const auto& values : positionals) s += "\n" + in + "    " + elvish_candidates(values, in + "    ");
  s += (positionals.empty() ? "" : "\n" + in) + "]\n";
  s += in + "&many=" + (many ? "$true" : "$false") + "\n";
  s += indent + "]";
  return s;
}

std::string elvish_script(const ProgramModel& p) {
  std::string s;
  s += "# Completion of " + p.name + " for elvish, generated from its command grammar.\n\n";
  s += "use str\n\n";
  s += "set edit:completion:arg-completer[" + elvish_quoted(p.name) + "] = {|@words|\n";
  s += "    # Each scope (the program itself under the empty key, then each subcommand): the options that\n";
  s += "    # take a value with their value sets, every option word, the value sets of the positional\n";
  s += "    # arguments and whether the last one repeats. A candidate is [word display].\n";
  s += "    var scopes = [\n";
  s += "        &''=" + elvish_scope(p.options, {p.command_words()}, false, "        ") + "\n";
  for (const auto& c : p.commands) {
    std::vector<std::vector<Candidate>> positionals;
    for (const auto& pos : c.positionals) positionals.push_back(pos.values);
    const bool many = !c.positionals.empty() && c.positionals.back().many;
    s += "        &" + elvish_quoted(c.name()) + "=" + elvish_scope(c.options, positionals, many, "        ") + "\n";
  }
  s += "    ]\n";
  s += "    var names = [";
  bool first = true;
  for (const auto& c : p.commands)
    for (const auto& n : c.names) {
      s += first ? "" : " ";
      first = false;
      s += "&" + elvish_quoted(n) + "=" + elvish_quoted(c.name());
    }
  s += "]\n\n";
  s += "    var command = ''\n";
  s += "    var pending = $nil\n";
  s += "    var ended = $false\n";
  s += "    var count = (num 0)\n";
  s += "    for word $words[1..-1] {\n";
  s += "        var scope = $scopes[$command]\n";
  s += "        if (not-eq $pending $nil) {\n";
  s += "            set pending = $nil\n";
  s += "        } elif (and (not $ended) (not-eq $command '') (eq $word '--')) {\n";
  s += "            set ended = $true\n";
  s += "        } elif (and (not $ended) (str:has-prefix $word '-') (not-eq $word '-')) {\n";
  s += "            if (has-key $scope[value-options] $word) {\n";
  s += "                set pending = $word\n";
  s += "            }\n";
  s += "        } elif (eq $command '') {\n";
  s += "            if (not (has-key $names $word)) {\n";
  s += "                return\n";
  s += "            }\n";
  s += "            set command = $names[$word]\n";
  s += "        } else {\n";
  s += "            set count = (+ $count 1)\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    fn offer {|candidates|\n";
  s += "        for c $candidates {\n";
  s += "            if (eq $c[0] $c[1]) {\n";
  s += "                put $c[0]\n";
  s += "            } else {\n";
  s += "                edit:complex-candidate $c[0] &display=$c[1]\n";
  s += "            }\n";
  s += "        }\n";
  s += "    }\n";
  s += "    var scope = $scopes[$command]\n";
  s += "    var positionals = $scope[positionals]\n";
  s += "    if (not-eq $pending $nil) {\n";
  s += "        offer $scope[value-options][$pending]\n";
  s += "    } elif (and (not $ended) (str:has-prefix $words[-1] '-')) {\n";
  s += "        offer $scope[options]\n";
  s += "    } elif (< $count (count $positionals)) {\n";
  s += "        offer $positionals[$count]\n";
  s += "    } elif (and $scope[many] (> (count $positionals) 0)) {\n";
  s += "        offer $positionals[-1]\n";
  s += "    } elif (not $ended) {\n";
  s += "        offer $scope[options]\n";
  s += "    }\n";
  s += "}\n";
  return s;
}

// An array of candidates, one a line; the help text doubles as the tooltip, which must not be empty.
std::string powershell_candidates(const std::vector<Candidate>& candidates, const std::string& indent) {
  if (candidates.empty()) return "@()";
  std::string s = "@(\n";
  for (const auto& c : candidates)
    s += indent + "    @{ Text = " + powershell_quoted(c.text) +
         "; Help = " + powershell_quoted(c.help.empty() ? c.text : c.help) + " }\n";
  return s + indent + ")";
}

std::string powershell_scope(const Scope& sc, const std::vector<std::vector<Candidate>>& positionals, bool many) {
  const std::string in = "            ";
  std::string s = "        @{\n";
  s += in + "Names = @(" + quoted_list(sc.names, powershell_quoted, ", ") + ")\n";
  std::string value_options;
  for (const auto& o : *sc.options) {
    if (!o.takes_value) continue;
    value_options += in + "    @{\n";
    value_options += in + "        Forms = @(" + quoted_list(o.forms(), powershell_quoted, ", ") + ")\n";
    value_options += in + "        Choices = " + powershell_candidates(o.values, in + "        ") + "\n";
    value_options += in + "    }\n";
  }
  s += in + "ValueOptions = @(" + (value_options.empty() ? "" : "\n" + value_options + in) + ")\n";
  s += in + "Options = " + powershell_candidates(option_words(*sc.options), in) + "\n";
  s += in + "Positionals = @(";
  for (const auto& values : positionals)
    s += "\n" + in + "    @{ Choices = " + powershell_candidates(values, in + "    ") + " }";
  s += (positionals.empty() ? "" : "\n" + in) + ")\n";
  s += in + "Many = " + (many ? "$true" : "$false") + "\n";
  s += "        }";
  return s;
}

std::string powershell_script(const ProgramModel& p) {
  std::string s;
  s += "# Completion of " + p.name + " for PowerShell, generated from its command grammar.\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + powershell_quoted(p.name) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    # Each scope (the program itself first, then each subcommand): the names that select it, the\n";
  s += "    # options that take a value with their value sets, every option word, the value sets of the\n";
  s += "    # positional arguments and whether the last one repeats. Words compare case-sensitively.\n";
  s += "    $scopes = @(\n";
  const auto all = scopes(p);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::vector<Candidate>> positionals;
    bool many = false;
    if (i == 0) {
      positionals.push_back(p.command_words());
    } else {
      for (const auto& pos : *all[i].positionals) positionals.push_back(pos.values);
      many = !all[i].positionals->empty() && all[i].positionals->back().many;
    }
    s += powershell_scope(all[i], positionals, many) + (i + 1 < all.size() ? ",\n" : "\n");
  }
  s += "    )\n\n";
  s += "    # The words before the one under the cursor, without quotes.\n";
  s += "    $words = @(foreach ($element in $commandAst.CommandElements) {\n";
  s += "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n";
  s += "        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {\n";
  s += "            $element.Value\n";
  s += "        } else {\n";
  s += "            $element.Extent.Text\n";
  s += "        }\n";
  s += "    })\n\n";
  s += "    $current = [string]$wordToComplete\n";
  s += "    $scope = $scopes[0]\n";
  s += "    $pending = $null\n";
  s += "    $ended = $false\n";
  s += "    $count = 0\n";
  s += "    for ($i = 1; $i -lt $words.Count; $i++) {\n";
  s += "        $word = [string]$words[$i]\n";
  s += "        if ($null -ne $pending) {\n";
  s += "            $pending = $null\n";
  s += "        } elseif (-not $ended -and $scope -ne $scopes[0] -and $word -ceq '--') {\n";
  s += "            $ended = $true\n";
  s += "        } elseif (-not $ended -and $word.Length -gt 1 -and $word.StartsWith('-')) {\n";
  s += "            foreach ($option in $scope.ValueOptions) {\n";
  s += "                if ($option.Forms -ccontains $word) { $pending = $option }\n";
  s += "            }\n";
  s += "        } elseif ($scope -eq $scopes[0]) {\n";
  s += "            $next = $null\n";
  s += "            foreach ($candidate in $scopes) {\n";
  s += "                if ($candidate -ne $scopes[0] -and $candidate.Names -ccontains $word) { $next = $candidate }\n";
  s += "            }\n";
  s += "            if ($null -eq $next) { return }\n";
  s += "            $scope = $next\n";
  s += "        } else {\n";
  s += "            $count++\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    $offered = @()\n";
  s += "    $type = [System.Management.Automation.CompletionResultType]::ParameterValue\n";
  s += "    if ($null -ne $pending) {\n";
  s += "        $offered = $pending.Choices\n";
  s += "    } elseif (-not $ended -and $current.StartsWith('-')) {\n";
  s += "        $offered = $scope.Options\n";
  s += "        $type = [System.Management.Automation.CompletionResultType]::ParameterName\n";
  s += "    } elseif ($count -lt $scope.Positionals.Count) {\n";
  s += "        $offered = $scope.Positionals[$count].Choices\n";
  s += "    } elseif ($scope.Many -and $scope.Positionals.Count -gt 0) {\n";
  s += "        $offered = $scope.Positionals[-1].Choices\n";
  s += "    } elseif (-not $ended) {\n";
  s += "        $offered = $scope.Options\n";
  s += "        $type = [System.Management.Automation.CompletionResultType]::ParameterName\n";
  s += "    }\n";
  s += "    foreach ($candidate in $offered) {\n";
  s += "        if ($candidate.Text.StartsWith($current, [System.StringComparison]::Ordinal)) {\n";
  s += "            [System.Management.Automation.CompletionResult]::new($candidate.Text, $candidate.Text, $type, "
       "$candidate.Help)\n";
  s += "        }\n";
  s += "    }\n";
  s += "}\n";
  return s;
}

}  // namespace

std::string completion_script(ShellKind shell) {
  const ProgramModel model = build_model();
  switch (shell) {
    case ShellKind::Bash:
      return bash_script(model);
    case ShellKind::Elvish:
      return elvish_script(model);
    case ShellKind::Fish:
      return fish_script(model);
    case ShellKind::Powershell:
      return powershell_script(model);
    case ShellKind::Zsh:
      return zsh_script(model);
  }
  return {};
}

CmdResult cmd_completions(ShellKind shell) {
  vexa_core::console::out(completion_script(shell));
  return {};
}

}  // namespace vexa_cli
