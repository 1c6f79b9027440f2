// Text rules of the interactive session: splitting a line into words, the state words of `list`,
// and where the history file lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.hpp"

namespace vexa_cli {

// Splits at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line);

// "all", "enabled", "disabled" or "uninstalled" after lower-casing; nothing otherwise.
std::optional<StateFilter> parse_state_word(std::string_view word);

// "cli_history.txt" in the per-user folder, or nothing when that folder is unknown.
std::optional<std::filesystem::path> history_file_path();

}  // namespace vexa_cli
