// The command grammar as data: read both by the argument parser setup and by the completion generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace vexa_cli {

inline constexpr std::string_view kProgramName = "vexa";
inline constexpr std::string_view kAbout = "Vexa - Command Line Interface";
inline constexpr std::string_view kVersion = VEXA_VERSION;

enum class ArgKind { Text, User, Flag, Choice, Count };

struct ValueChoice {
  std::string_view value;
  std::string_view help;  // empty when the value has no help text
};

struct ArgSpec {
  std::string_view id;
  std::string_view short_name;  // "d" for -d; empty when none
  std::string_view long_name;   // "device" for --device; empty for a positional
  std::string_view value_name;
  ArgKind kind;
  std::span<const ValueChoice> choices;
  std::string_view help;
  bool required = false;
  bool many = false;  // positional collecting every occurrence
  bool positional() const { return long_name.empty(); }
};

struct CommandSpec {
  std::string_view name;
  std::string_view alias;  // empty when none
  std::string_view about;
  std::span<const ArgSpec> args;
};

// The subcommands in registration order (the automatic "help" subcommand is not among them);
// constant data, so that reading it costs nothing at start.
std::span<const CommandSpec> grammar();

// The subcommand of that name or alias; nullptr when there is none.
const CommandSpec* command_named(std::string_view word);

// The argument of a subcommand by its id; nullptr when it has none of that id.
const ArgSpec* arg_named(const CommandSpec& command, std::string_view id);

// The position of `word` among the argument's choices; nullopt when it is not one of them.
std::optional<std::size_t> choice_index(const ArgSpec& arg, std::string_view word);

// The automatic flags of the program and of every subcommand (the help subcommand has help only).
inline constexpr std::string_view kHelpFlagShort = "h";
inline constexpr std::string_view kHelpFlagLong = "help";
inline constexpr std::string_view kHelpFlagText = "Print help";
inline constexpr std::string_view kVersionFlagShort = "V";
inline constexpr std::string_view kVersionFlagLong = "version";
inline constexpr std::string_view kVersionFlagText = "Print version";

inline constexpr std::string_view kHelpCommand = "help";
inline constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
// The help subcommand's one argument: the subcommand to describe.
inline constexpr std::string_view kHelpArg = "command";
inline constexpr std::string_view kHelpArgName = "COMMAND";
inline constexpr std::string_view kHelpArgText = "Print help for the subcommand(s)";

// A user id as the command line writes it: decimal digits (one leading "+" allowed), 0 to 65535.
std::optional<std::uint16_t> parse_user_id(std::string_view text);

// A count as the command line writes it: decimal digits, 1 to kMaxCount.
inline constexpr unsigned kMaxCount = 1000000;
std::optional<unsigned> parse_count(std::string_view text);

// The subcommands a parser is built with in full. The others get their names, help text and
// automatic flags only (enough to be named, listed in the help and refused), or are left out when
// nothing can print or name them: each costs the start of every command.
struct ParserScope {
  bool all = true;
  std::vector<std::string_view> commands;  // when not all: the subcommands built in full
  bool others = true;                      // when not all: the other subcommands and "help" too
};

// The scope that parsing `args` needs: every subcommand that one of the words names; the others
// only when no word names one, or a word asks for help (which lists them).
ParserScope parser_scope(const std::vector<std::string>& args);

// Builds a fresh parser configured from the grammar.
std::unique_ptr<CLI::App> build_parser(const ParserScope& scope = {});

}  // namespace vexa_cli
