// The parsed command line: one typed value per subcommand, and the filter value sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexa_cli {

// Each filter has All beside its specific values. List holds filters in optionals, so a filter can
// be absent or hold All.
enum class StateFilter { All, Enabled, Disabled, Uninstalled };
enum class RemovalFilter { All, Recommended, Advanced, Expert, Unsafe, Unlisted };
enum class ListFilter { All, Aosp, Carrier, Google, Misc, Oem, Pending, Unlisted };
enum class ShellKind { Bash, Elvish, Fish, Powershell, Zsh };

using OptText = std::optional<std::string>;
using OptUser = std::optional<std::uint16_t>;

// Devices is the variant's first alternative, so a default-constructed CliCommand holds Devices
// with json false.
struct Devices {
  bool json = false;
  // Defaulted equality compares members in declaration order, so parsed commands can be compared
  // as whole values.
  friend bool operator==(const Devices&, const Devices&) = default;
};
struct List {
  OptText device;
  std::optional<StateFilter> state;
  std::optional<RemovalFilter> removal;
  std::optional<ListFilter> list;
  OptText search;
  OptUser user;
  bool json = false;
  friend bool operator==(const List&, const List&) = default;
};
// Fields shared by Uninstall, Enable and Disable, which inherit them.
struct ChangeArgs {
  std::vector<std::string> packages;
  OptText device;
  OptUser user;
  bool dry_run = false;
  bool all_devices = false;  // every ready device at once
  bool json = false;         // one JSON document with a result per device
  friend bool operator==(const ChangeArgs&, const ChangeArgs&) = default;
};
// Adds no member. Its own type keeps it apart from Enable in the variant, and its defaulted ==
// compares the ChangeArgs base.
struct Uninstall : ChangeArgs {
  friend bool operator==(const Uninstall&, const Uninstall&) = default;
};
struct Enable : ChangeArgs {
  friend bool operator==(const Enable&, const Enable&) = default;
};
// The only change command with a field of its own; equality compares the base first, then
// clear_data.
struct Disable : ChangeArgs {
  bool clear_data = false;  // also erase the apps' data
  friend bool operator==(const Disable&, const Disable&) = default;
};
struct Info {
  std::string package;
  OptText device;
  OptUser user;
  bool json = false;
  friend bool operator==(const Info&, const Info&) = default;
};
struct ChangeHistory {
  OptText device;
  // An absent limit differs from a limit of 0.
  std::optional<unsigned> limit;
  bool json = false;
  friend bool operator==(const ChangeHistory&, const ChangeHistory&) = default;
};
struct Undo {
  OptText device;
  OptUser user;
  bool dry_run = false;
  OptText batch;
  bool all_devices = false;
  bool json = false;
  friend bool operator==(const Undo&, const Undo&) = default;
};
struct Export {
  OptText device;
  OptUser user;
  OptText output;  // with all_devices: the folder of one profile per device
  bool all_devices = false;
  bool json = false;
  friend bool operator==(const Export&, const Export&) = default;
};
struct Apply {
  std::string file;
  OptText device;
  OptUser user;
  bool dry_run = false;
  bool all_devices = false;
  bool json = false;
  friend bool operator==(const Apply&, const Apply&) = default;
};
// No fields, so any two Update values compare equal.
struct Update {
  friend bool operator==(const Update&, const Update&) = default;
};
struct Completions {
  // Bash when no shell is set.
  ShellKind shell = ShellKind::Bash;
  friend bool operator==(const Completions&, const Completions&) = default;
};
struct Repl {
  OptText device;
  OptUser user;
  friend bool operator==(const Repl&, const Repl&) = default;
};

// Same fields as Repl, but a distinct type, so the variant and its == keep the two commands apart.
struct Browse {
  OptText device;
  OptUser user;
  friend bool operator==(const Browse&, const Browse&) = default;
};

using CliCommand = std::variant<Devices, List, Uninstall, Enable, Disable, Info, Update, Completions, Repl,
                                ChangeHistory, Undo, Export, Apply, Browse>;

}  // namespace vexa_cli
