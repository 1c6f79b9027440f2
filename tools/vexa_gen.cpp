// Build-time generator of the files installed next to vexa: the shell completion scripts and the manual page.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "cli/completions.hpp"
#include "cli/manpage.hpp"
#include "core/utils/console.hpp"
#include "core/utils/fs.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: vexa-gen completion {bash|elvish|fish|powershell|zsh} OUTPUT\n"
    "       vexa-gen man DATE OUTPUT\n";

constexpr std::array<std::pair<std::string_view, vexa_cli::ShellKind>, 5> kShells = {{
    {"bash", vexa_cli::ShellKind::Bash},
    {"elvish", vexa_cli::ShellKind::Elvish},
    {"fish", vexa_cli::ShellKind::Fish},
    {"powershell", vexa_cli::ShellKind::Powershell},
    {"zsh", vexa_cli::ShellKind::Zsh},
}};

int fail(std::string_view message) {
  vexa_core::console::err("vexa-gen: " + std::string(message) + "\n" + std::string(kUsage));
  return 2;
}

// Replaces the output as a whole, so an interrupted build never leaves half a file behind.
int write(const std::string& path, const std::string& text) {
  auto written = vexa_core::utils::write_file_atomic(path, text);
  if (written) return 0;
  vexa_core::console::err("vexa-gen: " + written.error() + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "completion" && argc == 4) {
    for (const auto& [name, shell] : kShells)
      if (name == argv[2]) return write(argv[3], vexa_cli::completion_script(shell));
    return fail("unknown shell \"" + std::string(argv[2]) + "\"");
  }
  if (mode == "man" && argc == 4) return write(argv[3], vexa_cli::man_page(argv[2]));
  return fail("wrong arguments");
}
