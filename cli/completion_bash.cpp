// The bash completion script, written from the completion model.
// bash: one function registered with `complete -F`. It walks the words before the cursor to find
// the subcommand, an option waiting for its value and the number of positional arguments, then
// offers the words that fit there. Matching is done here (no compgen -W, which would expand the
// words a second time).
#include <string>
#include <vector>

#include "cli/completion_model.hpp"

namespace vexa_cli::completion {

// Builds the whole bash completion script as one string from the program model. Each helper
// function emitted here is a case statement filled from the grammar. The helpers add
// prefix-matching words, map any command name to its main name, and tell whether an option takes a
// value. They also add the fixed values of an option or positional, and add the options of a
// scope. The main function calls only these helpers, so its shell text is the same for every
// grammar, and the last line registers it.
std::string bash_script(const ProgramModel& p) {
  // Helpers get a double-underscore prefix built from the program name, and the main function gets
  // a single one.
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
  // The quoted "$cur" makes the prefix literal, so a typed * or ? is not treated as a pattern.
  s += "        if [[ $word == \"$cur\"* ]]; then COMPREPLY+=(\"$word\"); fi\n";
  s += "    done\n";
  s += "}\n\n";

  s += "# Sets cmd to the subcommand that the word names; fails for any other word.\n";
  s += h + "_command() {\n";
  s += "    case $1 in\n";
  // Every name of a command, aliases included, maps to the command's main name, so later lookups
  // key on that one name.
  for (const auto& c : p.commands)
    s += "        " + quoted_list(c.names, posix_quoted, " | ") + ") cmd=" + posix_quoted(c.name()) + " ;;\n";
  s += "        *) return 1 ;;\n";
  s += "    esac\n";
  s += "}\n\n";

  s += "# Succeeds when the option ($2) of the subcommand ($1, empty before it) takes a value.\n";
  s += h + "_takes_value() {\n";
  s += "    case $1 in\n";
  // Scopes with no value-taking options get no arm and fall through to return 1.
  for (const auto& sc : scopes(p)) {
    const std::vector<std::string> forms = value_option_forms(*sc.options);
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
    // Only options with a fixed value list get an arm; other value options are completed with
    // nothing.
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
    // One test per positional, in order. A many positional uses >=, so it also covers every later
    // position. Example: with positionals file and then many names, position 1 matches file, and
    // positions 3 and beyond match names.
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& pos = c.positionals[i];
      // A positional without fixed values still returns 0, so nothing is offered and options
      // aren't listed in its place.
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
    // Scopes with no options produce no arm.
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
  // A lone = keeps the option pending, and any other word is its value and clears it: for --device
  // = abc, pending ends at abc.
  s += "            [[ $word == = ]] || pending=''\n";
  // -- ends option parsing only after a subcommand; before one it is checked as an option word.
  s += "        elif ((!ended)) && [[ -n $cmd && $word == -- ]]; then\n";
  s += "            ended=1\n";
  // -?* needs a character after the dash, so a lone - is handled as a command or positional word.
  s += "        elif ((!ended)) && [[ $word == -?* ]]; then\n";
  s += "            if " + h + "_takes_value \"$cmd\" \"$word\"; then pending=$word; fi\n";
  s += "        elif [[ -z $cmd ]]; then\n";
  // An unknown word before the subcommand stops completion with no candidates.
  s += "            " + h + "_command \"$word\" || return 0\n";
  s += "        else\n";
  // Every other word after the subcommand, including words after --, counts as a positional.
  s += "            count=$((count + 1))\n";
  s += "        fi\n";
  s += "    done\n";
  s += "    if [[ -n $pending ]]; then\n";
  // With the cursor right after --option=, cur is just "=", which is cleared so every value
  // matches.
  s += "        [[ $cur == = ]] && cur=''\n";
  s += "        " + h + "_option_values \"$cmd\" \"$pending\" \"$cur\"\n";
  s += "    elif ((!ended)) && [[ $cur == -* ]]; then\n";
  s += "        " + h + "_options \"$cmd\" \"$cur\"\n";
  s += "    elif [[ -z $cmd ]]; then\n";
  s += "        " + h + "_add \"$cur\" " + quoted_list(texts_of(p.command_words()), posix_quoted) + "\n";
  // Options are offered only where no positional is expected and -- has not ended them.
  s += "    elif ! " + h + "_positional \"$cmd\" $((count + 1)) \"$cur\" && ((!ended)); then\n";
  s += "        " + h + "_options \"$cmd\" \"$cur\"\n";
  s += "    fi\n";
  s += "    return 0\n";
  s += "}\n\n";

  s += "# Candidates keep the order of the grammar where bash can (nosort needs bash 4.4).\n";
  // When the nosort form fails, the registration is repeated without it.
  s += "complete -o nosort -F " + fn + " " + posix_quoted(p.name) + " 2>/dev/null || complete -F " + fn + " " +
       posix_quoted(p.name) + "\n";
  return s;
}

}  // namespace vexa_cli::completion
