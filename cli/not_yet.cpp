// Handlers whose commands are not built yet: each reports that plainly.
#include "cli/handlers.hpp"

namespace vexa_cli {

namespace {
CmdResult not_yet(std::string_view name) {
  return std::unexpected("the " + std::string(name) + " command is not available yet");
}
}  // namespace

CmdResult cmd_list(OptText, std::optional<StateFilter>, std::optional<RemovalFilter>, std::optional<ListFilter>,
                   OptText, OptUser) {
  return not_yet("list");
}
CmdResult cmd_change(std::vector<std::string>, OptText, OptUser, bool, vexa_core::adb::PackageState,
                     std::string_view) {
  return not_yet("change");
}
CmdResult cmd_info(std::string, OptText, OptUser) { return not_yet("info"); }
CmdResult cmd_update() { return not_yet("update"); }
CmdResult cmd_completions(ShellKind) { return not_yet("completions"); }
CmdResult cmd_repl(OptText, OptUser) { return not_yet("repl"); }

}  // namespace vexa_cli
