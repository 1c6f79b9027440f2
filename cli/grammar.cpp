// The command grammar as data, and the argument parser built from it.
#include "cli/grammar.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>

#include "core/utils/text.hpp"

namespace vexa_cli {
namespace {

// Choices keep this order in help, in completions and in choice_index. Only kStates has help
// texts, so only the state option gets a "Possible values" list from describe.
constexpr ValueChoice kStates[] = {
    {"all", "Show all packages regardless of state"},
    {"enabled", "Show only enabled packages"},
    {"disabled", "Show only disabled packages"},
    {"uninstalled", "Show only uninstalled packages"},
};
constexpr ValueChoice kRemovals[] = {{"all", ""},    {"recommended", ""}, {"advanced", ""},
                                     {"expert", ""}, {"unsafe", ""},      {"unlisted", ""}};
constexpr ValueChoice kLists[] = {{"all", ""},  {"aosp", ""}, {"carrier", ""}, {"google", ""},
                                  {"misc", ""}, {"oem", ""},  {"pending", ""}, {"unlisted", ""}};
constexpr ValueChoice kShells[] = {{"bash", ""}, {"elvish", ""}, {"fish", ""}, {"powershell", ""}, {"zsh", ""}};

// The fields run in this order: id, short name, long name, value name, kind, choices, help, then
// optionally required and many.
constexpr ArgSpec kDeviceArg{"device",
                             "d",
                             "device",
                             "DEVICE",
                             ArgKind::Text,
                             {},
                             "Device serial number (optional, uses first device if not specified)"};
constexpr ArgSpec kUserArg{"user", "u", "user", "USER", ArgKind::User, {}, "User ID (defaults to 0)"};
constexpr ArgSpec kDryRunArg{"dry_run",
                             "",
                             "dry-run",
                             "DRY_RUN",
                             ArgKind::Flag,
                             {},
                             "Dry run - show what would be done without actually doing it"};
constexpr ArgSpec kAllDevicesArg{"all_devices",
                                 "",
                                 "all-devices",
                                 "ALL_DEVICES",
                                 ArgKind::Flag,
                                 {},
                                 "Run on every connected device at once (unauthorized and offline ones are skipped)"};
// An empty long name makes the argument positional, and `many` lets it take every package word. It
// is optional.
constexpr ArgSpec packages_arg(std::string_view help) {
  return {"packages", "", "", "PACKAGES", ArgKind::Text, {}, help, false, true};
}
// A flag with no short name; only its help text changes from one command to another.
constexpr ArgSpec json_arg(std::string_view help) { return {"json", "", "json", "JSON", ArgKind::Flag, {}, help}; }
constexpr std::string_view kJsonHelp = "Print one JSON document instead of the text";
constexpr std::string_view kFleetJsonHelp = "Print one JSON document with a result per device";

constexpr ArgSpec kDevicesArgs[] = {json_arg(kJsonHelp)};
constexpr ArgSpec kListArgs[] = {
    kDeviceArg,
    {"state", "s", "state", "STATE", ArgKind::Choice, kStates, "Filter by package state"},
    {"removal", "r", "removal", "REMOVAL", ArgKind::Choice, kRemovals, "Filter by removal category"},
    {"list", "l", "list", "LIST", ArgKind::Choice, kLists, "Filter by VEXA list"},
    {"search", "q", "search", "SEARCH", ArgKind::Text, {}, "Search pattern (matches package name or description)"},
    kUserArg,
    json_arg(kJsonHelp)};
constexpr ArgSpec kUninstallArgs[] = {packages_arg("Package names to uninstall"),
                                      kDeviceArg,
                                      kUserArg,
                                      kDryRunArg,
                                      kAllDevicesArg,
                                      json_arg(kFleetJsonHelp)};
constexpr ArgSpec kEnableArgs[] = {packages_arg("Package names to restore/enable"),
                                   kDeviceArg,
                                   kUserArg,
                                   kDryRunArg,
                                   kAllDevicesArg,
                                   json_arg(kFleetJsonHelp)};
constexpr ArgSpec kDisableArgs[] = {packages_arg("Package names to disable"),
                                    kDeviceArg,
                                    kUserArg,
                                    kDryRunArg,
                                    {"clear_data",
                                     "",
                                     "clear-data",
                                     "CLEAR_DATA",
                                     ArgKind::Flag,
                                     {},
                                     "Also erase the apps' data (pm clear); undo and enable cannot bring it back"},
                                    kAllDevicesArg,
                                    json_arg(kFleetJsonHelp)};
// The package is the one required positional argument of info.
constexpr ArgSpec kInfoArgs[] = {
    {"package", "", "", "PACKAGE", ArgKind::Text, {}, "Package name", true}, kDeviceArg, kUserArg, json_arg(kJsonHelp)};
// The shell is required and must be one of kShells.
constexpr ArgSpec kCompletionsArgs[] = {
    {"shell", "", "", "SHELL", ArgKind::Choice, kShells, "Shell to generate completions for", true}};
constexpr ArgSpec kReplArgs[] = {kDeviceArg, kUserArg};
// Keeps the id and names of kDeviceArg but has help of its own, because here it filters the
// records.
constexpr ArgSpec kHistoryArgs[] = {
    {"device", "d", "device", "DEVICE", ArgKind::Text, {}, "Only the changes made on the device with this serial"},
    {"limit", "n", "limit", "N", ArgKind::Count, {}, "Only the N most recent batches"},
    json_arg("Print the records as a JSON array")};
// Uses the same names as kUserArg but with undo's own help text.
constexpr ArgSpec kUndoArgs[] = {
    kDeviceArg,
    {"user", "u", "user", "USER", ArgKind::User, {}, "Only changes made for this user"},
    kDryRunArg,
    {"batch", "b", "batch", "BATCH", ArgKind::Text, {}, "Undo this batch instead of the most recent one"},
    kAllDevicesArg,
    json_arg(kFleetJsonHelp)};
constexpr ArgSpec kExportArgs[] = {
    kDeviceArg,
    kUserArg,
    {"output",
     "o",
     "output",
     "FILE",
     ArgKind::Text,
     {},
     "Write the profile to this file instead of standard output (with --all-devices: a folder, one profile a "
     "device)"},
    kAllDevicesArg,
    json_arg(kFleetJsonHelp)};
constexpr ArgSpec kApplyArgs[] = {
    {"file", "", "", "FILE", ArgKind::Text, {}, "Profile to apply (- for standard input)", true},
    kDeviceArg,
    kUserArg,
    kDryRunArg,
    kAllDevicesArg,
    json_arg(kFleetJsonHelp)};

constexpr ArgSpec kBrowseArgs[] = {kDeviceArg, kUserArg};

// Registration order, which is also the order of the help listing and of the completions. The
// "update" command takes no arguments.
constexpr CommandSpec kGrammar[] = {
    {"devices", "", "List connected Android devices", kDevicesArgs},
    {"list", "ls", "List packages on a device", kListArgs},
    {"uninstall", "rm", "Uninstall packages (default removal action)", kUninstallArgs},
    {"enable", "restore", "Restore (reinstall) packages", kEnableArgs},
    {"disable", "", "Disable packages (keeps data but prevents execution)", kDisableArgs},
    {"info", "", "Show detailed information about a package", kInfoArgs},
    {"update", "", "Update VEXA package lists from remote repository", {}},
    {"completions", "", "Generate shell completion script", kCompletionsArgs},
    {"repl", "shell", "Start interactive REPL mode", kReplArgs},
    {"history", "", "Show the recorded package changes, oldest first", kHistoryArgs},
    {"undo", "", "Undo the most recent recorded change on a device", kUndoArgs},
    {"export", "", "Write the debloat state of a device as a profile", kExportArgs},
    {"apply", "", "Bring packages to the states a profile lists", kApplyArgs},
    {"browse", "", "Choose packages to change in a full-screen view", kBrowseArgs},
};

// For example, kDeviceArg gives "-d,--device" and kDryRunArg gives "--dry-run", the name form that
// CLI11 reads.
std::string flag_names(const ArgSpec& a) {
  std::string names;
  if (!a.short_name.empty()) names.append("-").append(a.short_name).append(",");
  names.append("--").append(a.long_name);
  return names;
}

// The "Possible values" list is added only when at least one choice has help. For --state this
// adds four lines, such as "- all: Show all packages regardless of state".
std::string describe(const ArgSpec& a) {
  std::string help(a.help);
  bool any = false;
  for (const auto& c : a.choices) any = any || !c.help.empty();
  if (any) {
    help += "\nPossible values:";
    for (const auto& c : a.choices) help.append("\n- ").append(c.value).append(": ").append(c.help);
  }
  return help;
}

// User ids are decimal only: CLI11's own integer conversion would read "010" as octal 8.
CLI::Validator user_id_validator() {
  // Following the CLI11 convention, an empty string means the value is accepted and anything else
  // is the error shown. The text is checked but left unchanged.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_user_id(text)) return {};
        return "Value " + text + " is not a user id (a decimal number from 0 to 65535)";
      },
      "");
}

// Rejects zero and anything that parse_count refuses, and names the allowed range in the message.
CLI::Validator count_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_count(text)) return {};
        return "Value " + text + " is not a count (a decimal number from 1 to " + std::to_string(kMaxCount) + ")";
      },
      "");
}

}  // namespace

// Whatever parse_decimal refuses under the limit kMaxCount, and zero, both give nullopt, so "0" is
// not a count.
std::optional<unsigned> parse_count(std::string_view text) {
  auto value = vexa_core::utils::parse_decimal(text, kMaxCount);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// The limit of 65535 keeps the value within std::uint16_t before the cast.
std::optional<std::uint16_t> parse_user_id(std::string_view text) {
  auto value = vexa_core::utils::parse_decimal(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::span<const CommandSpec> grammar() { return kGrammar; }

// Matches a name or an alias, so "ls" finds list. The empty-alias check keeps an empty word from
// matching commands that have no alias.
const CommandSpec* command_named(std::string_view word) {
  for (const auto& cmd : grammar())
    if (word == cmd.name || (!cmd.alias.empty() && word == cmd.alias)) return &cmd;
  return nullptr;
}

const ArgSpec* arg_named(const CommandSpec& command, std::string_view id) {
  for (const auto& a : command.args)
    if (a.id == id) return &a;
  return nullptr;
}

std::optional<std::size_t> choice_index(const ArgSpec& arg, std::string_view word) {
  for (std::size_t i = 0; i < arg.choices.size(); ++i)
    if (arg.choices[i].value == word) return i;
  return std::nullopt;
}

// For example, {"ls", "-qh"} gives commands {"list"}, and because the short-flag group holds h,
// others is true.
ParserScope parser_scope(const std::vector<std::string>& args) {
  // Any word may end up selecting its subcommand (the parser looks past words it does not take),
  // so every subcommand named anywhere is built; "help NAME" is covered the same way.
  ParserScope scope{false, {}, false};
  bool help = false;
  for (const auto& word : args) {
    const CommandSpec* cmd = command_named(word);
    // Aliases are stored under the command's name, and each name is stored once, so "list ls" adds
    // list only once.
    if (cmd != nullptr && std::find(scope.commands.begin(), scope.commands.end(), cmd->name) == scope.commands.end())
      scope.commands.push_back(cmd->name);
    // "help", "--help", or a group of short flags holding -h.
    if (word == kHelpCommand || word == "--" + std::string(kHelpFlagLong) ||
        (word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(kHelpFlagShort[0]) != std::string::npos))
      help = true;
  }
  // With no subcommand named, every subcommand is still registered, so a missing or unknown one
  // can be reported and help can list them.
  scope.others = scope.commands.empty() || help;
  return scope;
}

std::unique_ptr<CLI::App> build_parser(const ParserScope& scope) {
  auto app = std::make_unique<CLI::App>(std::string(kAbout), std::string(kProgramName));
  const std::string version = std::string(kProgramName) + " " + std::string(kVersion);
  const std::string version_flag = "-" + std::string(kVersionFlagShort) + ",--" + std::string(kVersionFlagLong);
  const std::string help_flag = "-" + std::string(kHelpFlagShort) + ",--" + std::string(kHelpFlagLong);
  // The app and every subcommand share the same version and help flag names.
  app->set_version_flag(version_flag, version, std::string(kVersionFlagText));
  app->set_help_flag(help_flag, std::string(kHelpFlagText));
  // At most one; a missing one is reported after parsing, so that an unknown word is named first.
  app->require_subcommand(0, 1);
  // A subcommand does not hand options it does not know to the main parser.
  app->fallthrough(false);
  for (const auto& cmd : grammar()) {
    const bool in_full =
        scope.all || std::find(scope.commands.begin(), scope.commands.end(), cmd.name) != scope.commands.end();
    // Not needed in full and no stubs wanted: the subcommand is not registered at all.
    if (!in_full && !scope.others) continue;
    auto* sub = app->add_subcommand(std::string(cmd.name), std::string(cmd.about));
    if (!cmd.alias.empty()) sub->alias(std::string(cmd.alias));
    sub->set_version_flag(version_flag, version, std::string(kVersionFlagText));
    sub->set_help_flag(help_flag, std::string(kHelpFlagText));
    // A stub has its name, alias, help text and automatic flags, but none of its arguments.
    if (!in_full) continue;
    for (const auto& a : cmd.args) {
      CLI::Option* opt = nullptr;
      if (a.kind == ArgKind::Flag) {
        // Flags take no value name, validator or value count; the shared setup below is skipped.
        opt = sub->add_flag(flag_names(a))->description(describe(a));
        opt->disable_flag_override();  // a switch: "--dry-run=false" is an error, not a dry run
        // A flag given twice is accepted, and the last occurrence wins.
        opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        continue;
      }
      // A name without dashes makes CLI11 treat the option as positional.
      const std::string name = a.positional() ? std::string(a.id) : flag_names(a);
      if (a.kind == ArgKind::User) {
        opt = sub->add_option(name)->description(describe(a))->check(user_id_validator());
      } else if (a.kind == ArgKind::Count) {
        opt = sub->add_option(name)->description(describe(a))->check(count_validator());
      } else {
        opt = sub->add_option(name)->description(describe(a));
      }
      // Help text shows this as the value placeholder, such as DEVICE.
      opt->type_name(std::string(a.value_name));
      if (a.kind == ArgKind::Choice) {
        std::vector<std::string> values;
        for (const auto& c : a.choices) values.emplace_back(c.value);
        // Only the listed values pass, so "--state foo" is refused with a parse error.
        opt->check(CLI::IsMember(values));
      }
      // Takes any number of values and keeps them all, such as every package name.
      if (a.many) {
        opt->expected(-1);
        opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      } else {
        opt->expected(1);
        // Repeating a named option that takes one value is an error instead of a silent override.
        if (!a.positional()) opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      }
      if (a.required) opt->required();
    }
  }
  // The help subcommand exists only when the stubs do, since it names other subcommands.
  if (!scope.all && !scope.others) return app;
  auto* help = app->add_subcommand(std::string(kHelpCommand), std::string(kHelpAbout));
  // Takes exactly one word, the subcommand to describe.
  help->add_option(std::string(kHelpArg))
      ->description(std::string(kHelpArgText))
      ->type_name(std::string(kHelpArgName))
      ->expected(1);
  return app;
}

}  // namespace vexa_cli
