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

// The history file's new text when a session ends: the entries the file holds now (other sessions
// may have saved since this one started) followed by the lines this session added, a line equal
// to the entry before it dropped, the newest `limit` entries kept; one entry per line.
std::string merge_history(std::string_view file_text, const std::vector<std::string>& added, std::size_t limit);

// "cli_history.txt" in the per-user folder, or nothing when that folder is unknown.
std::optional<std::filesystem::path> history_file_path();

}  // namespace vexa_cli
