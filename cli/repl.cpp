// The interactive session: device, user and lists chosen once, then one command line at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/change.hpp"
#include "cli/handlers.hpp"
#include "cli/line_reader.hpp"
#include "cli/list_view.hpp"
#include "cli/repl_words.hpp"
#include "core/journal/journal.hpp"
#include "core/sync/change.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {

namespace console = vexa_core::console;
namespace lists_ns = vexa_core::vexa_lists;
using vexa_core::adb::PackageState;
using vexa_core::sync::Device;
using vexa_core::sync::DeviceUser;

namespace {

constexpr std::string_view kHelpText =
    "Available commands:\n"
    "  list [--state <state>] [--search <term>]\n"
    "      List packages with optional filters\n"
    "  info <package_name>\n"
    "      Show information about a package\n"
    "  uninstall <package_name> [package_name...]\n"
    "      Uninstall one or more packages\n"
    "  enable <package_name> [package_name...]\n"
    "      Enable/restore one or more packages\n"
    "  disable <package_name> [package_name...]\n"
    "      Disable one or more packages\n"
    "  history [--limit <n>]\n"
    "      Show the recorded changes on this device\n"
    "  undo [--batch <id>] [--dry-run]\n"
    "      Undo the most recent recorded change on this device\n"
    "  device\n"
    "      Show current device information\n"
    "  clear\n"
    "      Clear the screen\n"
    "  help\n"
    "      Show this help message\n"
    "  exit, quit\n"
    "      Exit the interactive mode\n";

struct Session {
  Device device;
  OptUser user_option;
  std::uint16_t user_id = 0;
  DeviceUser user;
  lists_ns::DebloatLists lists;
};

using Words = std::vector<std::string>;

CmdResult repl_list(const Session& s, const Words& args) {
  ListFilters filters;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--state" || w == "-s") {
      if (i + 1 >= args.size()) return std::unexpected("--state requires a value");
      const std::string& value = args[++i];
      auto parsed = parse_state_word(value);
      if (!parsed) return std::unexpected("Invalid state: " + value);
      filters.state = *parsed;
    } else if (w == "--search" || w == "-q") {
      if (i + 1 >= args.size()) return std::unexpected("--search requires a value");
      filters.search = args[++i];
    } else {
      return std::unexpected("Unknown option: " + w);
    }
  }
  auto names = vexa_core::adb::list_packages(s.device.serial, pm_filter_for(filters.state), s.user_option);
  if (!names) return std::unexpected(names.error());
  std::size_t count = print_package_list(*names, s.lists, s.device.serial, s.user_option, filters);
  if (count == 0)
    console::out("  No packages found.\n");
  else
    console::out("\nTotal: " + std::to_string(count) + " package(s)\n");
  return {};
}

CmdResult repl_info(const Session& s, const Words& args) {
  if (args.size() < 2) {
    console::err("Usage: info <package_name>\n");
    return {};
  }
  const std::string& name = args[1];
  std::string text = "Package: " + name + "\n";
  text += entry_lines(lists_ns::find_package(s.lists, name));
  console::out(text);
  auto state = vexa_core::adb::package_state(s.device.serial, name, s.user_id);
  if (!state) return std::unexpected("Package not found on device");
  console::out("  State:       " + std::string(vexa_core::adb::display_text(*state)) + "\n");
  return {};
}

// history [--limit N]: the journal of this device.
CmdResult repl_history(const Session& s, const Words& args) {
  std::optional<unsigned> limit;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--limit" || args[i] == "-n") {
      if (i + 1 >= args.size()) return std::unexpected("--limit requires a value");
      auto value = vexa_core::utils::parse_decimal(args[++i], 1000000);
      if (!value || *value == 0) return std::unexpected("Invalid limit: " + args[i]);
      limit = static_cast<unsigned>(*value);
    } else {
      return std::unexpected("Unknown option: " + args[i]);
    }
  }
  return cmd_history(s.device.serial, limit, false);
}

// undo [--batch ID] [--dry-run]: the most recent change on this device, for the session's user
// when one was given.
CmdResult repl_undo(const Session& s, const Words& args) {
  OptText batch;
  bool dry_run = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--batch" || args[i] == "-b") {
      if (i + 1 >= args.size()) return std::unexpected("--batch requires a value");
      batch = args[++i];
    } else if (args[i] == "--dry-run") {
      dry_run = true;
    } else {
      return std::unexpected("Unknown option: " + args[i]);
    }
  }
  return undo_on(s.device, s.user_option, dry_run, batch, s.lists);
}

}  // namespace

CmdResult repl_change(const std::vector<std::string>& names, const Device& device, const DeviceUser& user,
                      PackageState target, std::string_view verb, const lists_ns::DebloatLists& lists) {
  if (names.empty()) {
    console::err("Usage: " + vexa_core::utils::to_lower(verb) + " <package_name> [package_name...]\n");
    return {};
  }
  auto journal = open_journal();
  if (!journal) return std::unexpected(journal.error());
  if (auto refused = vexa_core::sync::unknown_version_refusal(device)) return std::unexpected(*refused);
  vexa_core::sync::ChangeBatch batch(device, user, lists, &*journal,
                                     {std::string(vexa_core::journal::action_word(target)), std::nullopt});
  for (const auto& name : names) {
    auto plan = batch.plan(name, target);
    if (!plan) return std::unexpected(plan.error());
    console::out(std::string(verb) + " " + name +
                 " (current: " + std::string(vexa_core::adb::display_text(plan->package.state)) + ")\n");
    if (plan->already_there()) {
      console::out("  \xE2\x86\x92 Already in target state, skipping\n");
      continue;
    }
    if (plan->unsafe) console::out("  \xE2\x9A\xA0 WARNING: This package is marked as UNSAFE to remove!\n");
    auto applied = apply_and_report(batch, *plan, "  ");
    if (!applied) return std::unexpected(applied.error());
  }
  return {};
}

CmdResult cmd_repl(OptText device_option, OptUser user_option) {
  console::out("Vexa - Interactive Mode\nType 'help' for available commands, 'exit' or 'quit' to leave\n\n");
  auto selected = select_device(device_option);
  if (!selected) return std::unexpected(selected.error());
  Session s;
  s.device = std::move(*selected);
  s.user_option = user_option;
  s.user_id = user_option.value_or(0);
  s.user = vexa_core::sync::user_for_id(s.device, s.user_id);
  console::out("Connected to: " + vexa_core::utils::printable(s.device.model, true) + " (" +
               vexa_core::utils::printable_serial(s.device.serial) + ")\nUser: " + std::to_string(s.user_id) + "\n\n");
  s.lists = lists_ns::load_debloat_lists(false).lists;

  History history;
  std::string editor_error;
  auto reader = make_line_reader(history, &editor_error);
  if (!reader) return std::unexpected(editor_error);
  std::optional<std::filesystem::path> history_file = history_file_path();
  if (history_file) history.load(*history_file);

  while (true) {
    ReadLine read = reader->read("vexa> ");
    if (read.kind == ReadLine::Kind::Interrupted) {
      console::out("Interrupted (Ctrl-C). Type 'exit' to quit.\n");
      continue;
    }
    if (read.kind == ReadLine::Kind::EndOfInput) {
      console::out("Goodbye!\n");
      break;
    }
    if (read.kind == ReadLine::Kind::Failed) {
      console::err("Error: " + read.text + "\n");
      break;
    }
    std::string_view line = vexa_core::utils::trim_white_space(read.text);
    if (line.empty()) continue;
    history.add(std::string(line));
    Words words = split_words(line);
    const std::string& cmd = words.front();
    CmdResult result;
    if (cmd == "help") {
      console::out(kHelpText);
    } else if (cmd == "exit" || cmd == "quit") {
      console::out("Goodbye!\n");
      break;
    } else if (cmd == "list" || cmd == "ls") {
      result = repl_list(s, words);
    } else if (cmd == "info") {
      result = repl_info(s, words);
    } else if (cmd == "uninstall" || cmd == "rm" || cmd == "enable" || cmd == "restore" || cmd == "disable") {
      const ChangeAction& action = cmd == "uninstall" || cmd == "rm" ? kUninstallAction
                                   : cmd == "disable"                ? kDisableAction
                                                                     : kEnableAction;
      Words names(words.begin() + 1, words.end());
      result = repl_change(names, s.device, s.user, action.target, action.verb, s.lists);
    } else if (cmd == "history") {
      result = repl_history(s, words);
    } else if (cmd == "undo") {
      result = repl_undo(s, words);
    } else if (cmd == "device") {
      console::out("Device: " + vexa_core::utils::printable(s.device.model, true) + " (" +
                   vexa_core::utils::printable_serial(s.device.serial) + "), Android SDK: " +
                   std::to_string(s.device.sdk_level) + ", User: " + std::to_string(s.user_id) + "\n");
    } else if (cmd == "clear") {
      console::out("\x1b[2J\x1b[1;1H");
      console::flush();
    } else {
      console::err("Unknown command: '" + cmd + "'. Type 'help' for available commands.\n");
    }
    // Messages can carry the device's words.
    if (!result) console::err("Error: " + vexa_core::utils::printable(result.error(), true) + "\n");
  }
  if (history_file) history.save(*history_file);
  return {};
}

}  // namespace vexa_cli
