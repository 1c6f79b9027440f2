// The fish completion script, written from the completion model.
#include <string>
#include <vector>

#include "cli/completion_model.hpp"

namespace vexa_cli::completion {
namespace {

// Single-quoted word for fish: backslash and quote are escaped with a backslash.
std::string fish_quoted(std::string_view text) { return "'" + backslashed(text, "\\'") + "'"; }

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

}  // namespace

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
    const std::vector<std::string> forms = value_option_forms(*sc.options);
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

}  // namespace vexa_cli::completion
