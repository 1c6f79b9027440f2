// Parsing the command line into a CliCommand and dispatching it to exactly one handler.
#include "cli/run_cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli/change.hpp"
#include "cli/grammar.hpp"
#include "cli/handlers.hpp"
#include "core/adb/packages.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
using vexa_core::adb::PackageState;

// The grammar's entry for an argument of the parsed subcommand.
const ArgSpec* arg_spec(const CLI::App& sub, std::string_view id) {
  const CommandSpec* cmd = command_named(sub.get_name());
  return cmd != nullptr ? arg_named(*cmd, id) : nullptr;
}

template <typename Enum>
Enum choice_value(const CLI::App& sub, std::string_view id, const std::string& word) {
  if (const ArgSpec* a = arg_spec(sub, id))
    if (auto i = choice_index(*a, word)) return static_cast<Enum>(*i);
  throw std::logic_error("value outside its set: " + word);
}

const CLI::Option* find(const CLI::App& sub, std::string_view id) {
  const ArgSpec* a = arg_spec(sub, id);
  if (a == nullptr) return nullptr;
  return sub.get_option_no_throw(a->positional() ? std::string(a->id) : "--" + std::string(a->long_name));
}

OptText text(const CLI::App& sub, std::string_view id) {
  const auto* o = find(sub, id);
  if (o == nullptr || o->count() == 0) return std::nullopt;
  return o->results().back();
}

std::vector<std::string> texts(const CLI::App& sub, std::string_view id) {
  const auto* o = find(sub, id);
  if (o == nullptr || o->count() == 0) return {};
  return o->results();
}

OptUser user(const CLI::App& sub) {
  auto t = text(sub, "user");
  if (!t) return std::nullopt;
  auto value = parse_user_id(*t);
  if (!value) throw std::logic_error("user id passed validation: " + *t);
  return value;
}

template <typename Enum>
std::optional<Enum> choice(const CLI::App& sub, std::string_view id) {
  auto t = text(sub, id);
  if (!t) return std::nullopt;
  return choice_value<Enum>(sub, id, *t);
}

bool flag(const CLI::App& sub, std::string_view id) {
  const auto* o = find(sub, id);
  return o != nullptr && o->count() > 0;
}

std::optional<unsigned> count(const CLI::App& sub, std::string_view id) {
  auto t = text(sub, id);
  if (!t) return std::nullopt;
  auto value = parse_count(*t);
  if (!value) throw std::logic_error("count passed validation: " + *t);
  return value;
}

ChangeArgs change_args(const CLI::App& sub) {
  return ChangeArgs{texts(sub, "packages"),   text(sub, "device"), user(sub), find(sub, "dry_run")->count() > 0,
                    flag(sub, "all_devices"), flag(sub, "json")};
}

CliCommand convert(const CLI::App& sub) {
  const std::string& name = sub.get_name();
  if (name == "devices") return Devices{flag(sub, "json")};
  if (name == "list")
    return List{text(sub, "device"),
                choice<StateFilter>(sub, "state"),
                choice<RemovalFilter>(sub, "removal"),
                choice<ListFilter>(sub, "list"),
                text(sub, "search"),
                user(sub),
                flag(sub, "json")};
  if (name == "uninstall") return Uninstall{change_args(sub)};
  if (name == "enable") return Enable{change_args(sub)};
  if (name == "disable") return Disable{change_args(sub), flag(sub, "clear_data")};
  if (name == "info") return Info{*text(sub, "package"), text(sub, "device"), user(sub), flag(sub, "json")};
  if (name == "history") return ChangeHistory{text(sub, "device"), count(sub, "limit"), flag(sub, "json")};
  if (name == "undo")
    return Undo{text(sub, "device"),      user(sub),        flag(sub, "dry_run"), text(sub, "batch"),
                flag(sub, "all_devices"), flag(sub, "json")};
  if (name == "export")
    return Export{text(sub, "device"), user(sub), text(sub, "output"), flag(sub, "all_devices"), flag(sub, "json")};
  if (name == "apply")
    return Apply{*text(sub, "file"),   text(sub, "device"),      user(sub),
                 flag(sub, "dry_run"), flag(sub, "all_devices"), flag(sub, "json")};
  if (name == "update") return Update{};
  if (name == "completions") return Completions{*choice<ShellKind>(sub, "shell")};
  if (name == "repl") return Repl{text(sub, "device"), user(sub)};
  if (name == "browse") return Browse{text(sub, "device"), user(sub)};
  throw std::logic_error("unknown subcommand " + name);
}

// Options that exclude each other across the fleet forms.
std::optional<std::string> fleet_conflict(const CliCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (requires { c.all_devices; }) {
          if (c.all_devices && c.device) return "--all-devices excludes --device";
          if constexpr (std::is_same_v<T, Export>)
            if (c.all_devices && !c.output)
              return "export --all-devices needs --output FOLDER: one profile is written there per device";
        }
        return std::nullopt;
      },
      command);
}

// The automatic help subcommand: help for the named subcommand, or the full help.
int run_help(CLI::App& app, const CLI::App& help) {
  const auto* opt = help.get_option_no_throw(std::string(kHelpArg));
  OptText target;
  if (opt != nullptr && opt->count() > 0) target = opt->results().front();
  // App::help() would delegate to the parsed "help" subcommand itself: format the root directly.
  const std::string root_help = app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  if (!target) {
    console::out(root_help);
    return 0;
  }
  for (auto* sub : app.get_subcommands({})) {
    if (sub->check_name(*target)) {
      console::out(sub->help(app.get_name()));
      return 0;
    }
  }
  console::err("The subcommand '" + *target + "' does not exist\n\n" + root_help);
  return 2;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  // The version alone needs no parser: answered as the parser would, without building it.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    console::out(std::string(kProgramName) + " " + std::string(kVersion) + "\n");
    return 0;
  }
  // So does "completions SHELL", which shells may run at every start: the command the parser would
  // give for exactly these two words. Anything else, even a near miss, goes to the parser.
  if (args.size() == 2 && args[0] == "completions")
    if (auto i = choice_index(*arg_named(*command_named("completions"), "shell"), args[1]))
      return Completions{static_cast<ShellKind>(*i)};
  // And "info PACKAGE" for a word that can only be a package name: one with a dot is never a
  // subcommand, an alias, an option or "help", so the parser would take it as the package.
  if (args.size() == 2 && args[0] == "info" && args[1].find('.') != std::string::npos &&
      vexa_core::adb::PackageName::is_valid(args[1]))
    return Info{args[1], std::nullopt, std::nullopt, false};
  return parse_command_line(args, parser_scope(args));
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParserScope& scope) {
  auto app = build_parser(scope);
  if (args.empty()) {
    console::err(app->help());
    return 2;
  }
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    int code = app->exit(e, out, err);
    console::out(out.str());
    console::err(err.str());
    return code == 0 ? 0 : 2;
  }
  auto subs = app->get_subcommands();
  if (subs.empty()) {
    console::err("A subcommand is required\nRun with --help for more information.\n");
    return 2;
  }
  const CLI::App* sub = subs.front();
  if (sub->get_name() == kHelpCommand) return run_help(*app, *sub);
  CliCommand command = convert(*sub);
  if (auto refused = fleet_conflict(command)) {
    console::err(*refused + "\nRun with --help for more information.\n");
    return 2;
  }
  return command;
}

int run_cli(const std::vector<std::string>& args) {
  ParseOutcome parsed = parse_command_line(args);
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  using vexa_core::adb::PackageState;
  // The picker has exit statuses of its own (Ctrl-C).
  if (const auto* b = std::get_if<Browse>(&std::get<CliCommand>(parsed))) {
    auto status = cmd_browse(b->device, b->user);
    if (status) return *status;
    console::err("Error: " + vexa_core::utils::printable(status.error(), true) + "\n");
    return 1;
  }
  CmdResult result = std::visit(
      [](auto&& c) -> CmdResult {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Devices>)
          return cmd_devices(c.json);
        else if constexpr (std::is_same_v<T, List>)
          return cmd_list(c.device, c.state, c.removal, c.list, c.search, c.user, c.json);
        else if constexpr (std::is_same_v<T, Uninstall> || std::is_same_v<T, Enable> || std::is_same_v<T, Disable>) {
          const ChangeAction& action = std::is_same_v<T, Uninstall> ? kUninstallAction
                                       : std::is_same_v<T, Enable>  ? kEnableAction
                                                                    : kDisableAction;
          auto data = vexa_core::sync::AppData::Keep;
          if constexpr (std::is_same_v<T, Disable>)
            if (c.clear_data) data = vexa_core::sync::AppData::Clear;
          if (c.all_devices || c.json) return fleet_change(c, action, data);
          return cmd_change(c.packages, c.device, c.user, c.dry_run, action.target, action.verb, data);
        } else if constexpr (std::is_same_v<T, Info>)
          return cmd_info(c.package, c.device, c.user, c.json);
        else if constexpr (std::is_same_v<T, Update>)
          return cmd_update();
        else if constexpr (std::is_same_v<T, Completions>)
          return cmd_completions(c.shell);
        else if constexpr (std::is_same_v<T, ChangeHistory>)
          return cmd_history(c.device, c.limit, c.json);
        else if constexpr (std::is_same_v<T, Undo>)
          return c.all_devices || c.json ? fleet_undo(c) : cmd_undo(c.device, c.user, c.dry_run, c.batch);
        else if constexpr (std::is_same_v<T, Export>)
          return c.all_devices || c.json ? fleet_export(c) : cmd_export(c.device, c.user, c.output);
        else if constexpr (std::is_same_v<T, Apply>)
          return c.all_devices || c.json ? fleet_apply(c) : cmd_apply(c.file, c.device, c.user, c.dry_run);
        else if constexpr (std::is_same_v<T, Repl>)
          return cmd_repl(c.device, c.user);
        else
          return {};  // browse: answered above
      },
      std::get<CliCommand>(parsed));
  if (!result) {
    // Messages can carry the device's words.
    console::err("Error: " + vexa_core::utils::printable(result.error(), true) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace vexa_cli
