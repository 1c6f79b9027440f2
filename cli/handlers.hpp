// The command handlers that the dispatcher calls, one per subcommand family.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "cli/cli_command.hpp"
#include "core/adb/packages.hpp"
#include "core/journal/journal.hpp"
#include "core/sync/change.hpp"
#include "core/sync/discovery.hpp"
#include "core/sync/profile.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_cli {

using CmdResult = std::expected<void, std::string>;

inline constexpr const char* kNoDevices = "No devices found. Make sure ADB is installed and devices are connected.";

CmdResult cmd_devices(bool json = false);
CmdResult cmd_list(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                   std::optional<ListFilter> list, OptText search, OptUser user, bool json = false);
CmdResult cmd_change(std::vector<std::string> packages, OptText device, OptUser user, bool dry_run,
                     vexa_core::adb::PackageState target, std::string_view verb,
                     vexa_core::sync::AppData data = vexa_core::sync::AppData::Keep);
CmdResult cmd_info(std::string package, OptText device, OptUser user, bool json = false);
CmdResult cmd_update();
CmdResult cmd_completions(ShellKind shell);
CmdResult cmd_repl(OptText device, OptUser user);
CmdResult cmd_history(OptText device, std::optional<unsigned> limit, bool json);
CmdResult cmd_undo(OptText device, OptUser user, bool dry_run, OptText batch);
CmdResult cmd_export(OptText device, OptUser user, OptText output);
CmdResult cmd_apply(std::string file, OptText device, OptUser user, bool dry_run);
// The full-screen picker; its exit status (0 after quitting, 130 after Ctrl-C) or the error.
std::expected<int, std::string> cmd_browse(OptText device, OptUser user);

// What a command did on one device, for a fleet's summary: packages changed (or exported),
// skipped (already in their state, or not there) and failed; and where it is while it works.
struct DeviceReport {
  std::size_t changed = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  vexa_core::sync::ProgressSink progress;
};

// The commands on a chosen device (the one-device commands, the session and fleets). The journal is
// opened by the caller, before any device is contacted (nothing for a dry run).
CmdResult undo_on(const vexa_core::sync::Device& device, OptUser user, bool dry_run, const OptText& batch,
                  const vexa_core::vexa_lists::DebloatLists& lists, DeviceReport* tally = nullptr);
CmdResult change_on(const vexa_core::sync::Device& device, const std::vector<std::string>& packages, OptUser user,
                    bool dry_run, vexa_core::adb::PackageState target, std::string_view verb,
                    vexa_core::sync::AppData data, vexa_core::journal::Journal* journal, DeviceReport* tally);
CmdResult apply_on(const vexa_core::sync::Device& device, const std::vector<vexa_core::sync::ProfileEntry>& entries,
                   const std::string& shown, OptUser user, bool dry_run, vexa_core::journal::Journal* journal,
                   DeviceReport* tally);
CmdResult export_on(const vexa_core::sync::Device& device, OptUser user, OptText output, DeviceReport* tally);

// The fleet forms (--all-devices, --json) of the change commands, undo, export and apply: the same
// command on every ready device at once, or on one with a JSON document.
struct ChangeAction;
CmdResult fleet_change(const ChangeArgs& args, const ChangeAction& action, vexa_core::sync::AppData data);
CmdResult fleet_undo(const Undo& args);
CmdResult fleet_export(const Export& args);
CmdResult fleet_apply(const Apply& args);

// The --json forms of devices, list and info: one JSON document on standard output.
CmdResult cmd_devices_json();
CmdResult cmd_list_json(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                        std::optional<ListFilter> list, OptText search, OptUser user);
CmdResult cmd_info_json(std::string package, OptText device, OptUser user);

// Chooses the device with that exact serial, or the first one (warning when there are several).
std::expected<vexa_core::sync::Device, std::string> select_device(const OptText& serial);

}  // namespace vexa_cli
