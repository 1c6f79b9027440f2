// The completions command: the script for the shell asked for, written from the completion model.
#include "cli/completions.hpp"

#include "cli/completion_model.hpp"
#include "cli/handlers.hpp"
#include "core/utils/console.hpp"

namespace vexa_cli {

std::string completion_script(ShellKind shell) {
  const completion::ProgramModel model = completion::build_model();
  switch (shell) {
    case ShellKind::Bash:
      return completion::bash_script(model);
    case ShellKind::Elvish:
      return completion::elvish_script(model);
    case ShellKind::Fish:
      return completion::fish_script(model);
    case ShellKind::Powershell:
      return completion::powershell_script(model);
    case ShellKind::Zsh:
      return completion::zsh_script(model);
  }
  return {};
}

CmdResult cmd_completions(ShellKind shell) {
  vexa_core::console::out(completion_script(shell));
  return {};
}

}  // namespace vexa_cli
