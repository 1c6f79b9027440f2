// The parsed command line: one typed value per subcommand, and the filter value sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexa_cli {

enum class StateFilter { All, Enabled, Disabled, Uninstalled };
enum class RemovalFilter { All, Recommended, Advanced, Expert, Unsafe, Unlisted };
enum class ListFilter { All, Aosp, Carrier, Google, Misc, Oem, Pending, Unlisted };
enum class ShellKind { Bash, Elvish, Fish, Powershell, Zsh };

using OptText = std::optional<std::string>;
using OptUser = std::optional<std::uint16_t>;

struct Devices {
  bool json = false;
};
struct List {
  OptText device;
  std::optional<StateFilter> state;
  std::optional<RemovalFilter> removal;
  std::optional<ListFilter> list;
  OptText search;
  OptUser user;
  bool json = false;
};
struct ChangeArgs {
  std::vector<std::string> packages;
  OptText device;
  OptUser user;
  bool dry_run = false;
};
struct Uninstall : ChangeArgs {};
struct Enable : ChangeArgs {};
struct Disable : ChangeArgs {};
struct Info {
  std::string package;
  OptText device;
  OptUser user;
  bool json = false;
};
struct ChangeHistory {
  OptText device;
  std::optional<unsigned> limit;
  bool json = false;
};
struct Undo {
  OptText device;
  OptUser user;
  bool dry_run = false;
  OptText batch;
};
struct Export {
  OptText device;
  OptUser user;
  OptText output;
};
struct Apply {
  std::string file;
  OptText device;
  OptUser user;
  bool dry_run = false;
};
struct Update {};
struct Completions {
  ShellKind shell = ShellKind::Bash;
};
struct Repl {
  OptText device;
  OptUser user;
};

using CliCommand = std::variant<Devices, List, Uninstall, Enable, Disable, Info, Update, Completions, Repl,
                                ChangeHistory, Undo, Export, Apply>;

}  // namespace vexa_cli
