// Shell-completion scripts for bash, elvish, fish, PowerShell and zsh, generated from the command grammar.
#pragma once

#include <string>

#include "cli/cli_command.hpp"

namespace vexa_cli {

// The completion script for that shell. It always completes the program name `vexa`, whatever name
// the running binary has, and knows every subcommand, alias, option and value set of the grammar.
std::string completion_script(ShellKind shell);

}  // namespace vexa_cli
