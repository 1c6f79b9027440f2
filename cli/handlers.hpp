// The command handlers that the dispatcher calls, one per subcommand family.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/cli_command.hpp"
#include "core/adb/packages.hpp"
#include "core/sync/discovery.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_cli {

using CmdResult = std::expected<void, std::string>;

CmdResult cmd_devices(bool json = false);
CmdResult cmd_list(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                   std::optional<ListFilter> list, OptText search, OptUser user, bool json = false);
CmdResult cmd_change(std::vector<std::string> packages, OptText device, OptUser user, bool dry_run,
                     vexa_core::adb::PackageState target, std::string_view verb);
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

// Undo on a chosen device (the command and the session).
CmdResult undo_on(const vexa_core::sync::Device& device, OptUser user, bool dry_run, const OptText& batch,
                  const vexa_core::vexa_lists::DebloatLists& lists);

// The --json forms of devices, list and info: one JSON document on standard output.
CmdResult cmd_devices_json();
CmdResult cmd_list_json(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                        std::optional<ListFilter> list, OptText search, OptUser user);
CmdResult cmd_info_json(std::string package, OptText device, OptUser user);

// Chooses the device with that exact serial, or the first one (warning when there are several).
std::expected<vexa_core::sync::Device, std::string> select_device(const OptText& serial);

}  // namespace vexa_cli
