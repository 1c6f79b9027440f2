// The command handlers that the dispatcher calls, one per subcommand family.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/cli_command.hpp"
#include "core/adb/packages.hpp"
#include "core/sync/discovery.hpp"

namespace vexa_cli {

using CmdResult = std::expected<void, std::string>;

CmdResult cmd_devices();
CmdResult cmd_list(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                   std::optional<ListFilter> list, OptText search, OptUser user);
CmdResult cmd_change(std::vector<std::string> packages, OptText device, OptUser user, bool dry_run,
                     vexa_core::adb::PackageState target, std::string_view verb);
CmdResult cmd_info(std::string package, OptText device, OptUser user);
CmdResult cmd_update();
CmdResult cmd_completions(ShellKind shell);
CmdResult cmd_repl(OptText device, OptUser user);

// Chooses the device with that exact serial, or the first one (warning when there are several).
std::expected<vexa_core::sync::Device, std::string> select_device(const OptText& serial);

}  // namespace vexa_cli
