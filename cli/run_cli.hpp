// Parsing the command line into a CliCommand and dispatching it to its handler.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/cli_command.hpp"
#include "cli/grammar.hpp"

namespace vexa_cli {

// What parsing produced: a command to run, or an exit status when the parser already answered
// (help, version, usage error; its text has been printed).
using ParseOutcome = std::variant<CliCommand, int>;

ParseOutcome parse_command_line(const std::vector<std::string>& args);
// The same with a parser built for `scope` (the one-argument form builds only what the arguments
// need, and answers the version alone, "completions SHELL" and "info PACKAGE" without a parser).
ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParserScope& scope);

// Runs the whole program for these arguments (without the program name); returns the exit status.
int run_cli(const std::vector<std::string>& args);

}  // namespace vexa_cli
