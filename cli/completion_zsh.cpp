// The zsh completion script, written from the completion model.
#include <string>
#include <vector>

#include "cli/completion_model.hpp"

namespace vexa_cli::completion {
namespace {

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

}  // namespace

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

}  // namespace vexa_cli::completion
