// The completion script for a shell, written from the completion model.
#include "cli/completions.hpp"

#include "cli/completion_model.hpp"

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

}  // namespace vexa_cli
