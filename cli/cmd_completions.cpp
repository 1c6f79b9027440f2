// The completions command: writes the script the build made from the grammar, as it is.
#include <cstddef>
#include <string_view>

#include "cli/handlers.hpp"
#include "core/utils/console.hpp"

extern "C" {
// Each begin/end pair bounds one script in memory; between reads the bytes from begin up to, but
// not including, end.
extern const char vexa_completion_bash_begin[];
extern const char vexa_completion_bash_end[];
extern const char vexa_completion_elvish_begin[];
extern const char vexa_completion_elvish_end[];
extern const char vexa_completion_fish_begin[];
extern const char vexa_completion_fish_end[];
extern const char vexa_completion_powershell_begin[];
extern const char vexa_completion_powershell_end[];
extern const char vexa_completion_zsh_begin[];
extern const char vexa_completion_zsh_end[];
}

namespace vexa_cli {

namespace {

// The length is end minus begin, so the script needs no terminating null byte.
std::string_view between(const char* begin, const char* end) { return {begin, static_cast<std::size_t>(end - begin)}; }

std::string_view built_script(ShellKind shell) {
  switch (shell) {
    case ShellKind::Bash:
      return between(vexa_completion_bash_begin, vexa_completion_bash_end);
    case ShellKind::Elvish:
      return between(vexa_completion_elvish_begin, vexa_completion_elvish_end);
    case ShellKind::Fish:
      return between(vexa_completion_fish_begin, vexa_completion_fish_end);
    case ShellKind::Powershell:
      return between(vexa_completion_powershell_begin, vexa_completion_powershell_end);
    case ShellKind::Zsh:
      return between(vexa_completion_zsh_begin, vexa_completion_zsh_end);
  }
  // Reached only for a value outside the listed shells, which then writes nothing.
  return {};
}

}  // namespace

// Writes the script unchanged and always succeeds.
CmdResult cmd_completions(ShellKind shell) {
  vexa_core::console::out(built_script(shell));
  return {};
}

}  // namespace vexa_cli
