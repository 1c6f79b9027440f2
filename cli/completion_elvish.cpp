// The elvish completion script, written from the completion model.
#include <string>
#include <vector>

#include "cli/completion_model.hpp"

namespace vexa_cli::completion {
namespace {

// Single-quoted word for elvish: a quote is doubled.
std::string elvish_quoted(std::string_view text) { return "'" + replace_all(text, "'", "''") + "'"; }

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

}  // namespace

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

}  // namespace vexa_cli::completion
