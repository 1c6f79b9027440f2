// Text rules of the interactive session: word splitting, state words and the history file path.
#include "cli/repl_words.hpp"

#include "core/cache_dir.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli {

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  while (true) {
    line = vexa_core::utils::trim_start_white_space(line);
    if (line.empty()) break;
    // The word ends where the remaining text starts with white space.
    std::size_t end = 0;
    while (end < line.size()) {
      std::string_view rest = line.substr(end);
      if (vexa_core::utils::trim_start_white_space(rest).size() != rest.size()) break;
      ++end;
      while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    }
    words.emplace_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

std::optional<StateFilter> parse_state_word(std::string_view word) {
  std::string lower = vexa_core::utils::to_lower(word);
  if (lower == "all") return StateFilter::All;
  if (lower == "enabled") return StateFilter::Enabled;
  if (lower == "disabled") return StateFilter::Disabled;
  if (lower == "uninstalled") return StateFilter::Uninstalled;
  return std::nullopt;
}

std::string merge_history(std::string_view file_text, const std::vector<std::string>& added, std::size_t limit) {
  std::vector<std::string_view> entries;
  auto push = [&](std::string_view line) {
    if (line.empty() || line == "_HiStOrY_V2_") return;  // the second is libedit's own file heading
    if (!entries.empty() && entries.back() == line) return;
    entries.push_back(line);
  };
  vexa_core::utils::for_each_line(file_text, push);
  for (const auto& line : added) push(line);
  const std::size_t first = entries.size() > limit ? entries.size() - limit : 0;
  std::string text;
  for (std::size_t i = first; i < entries.size(); ++i) text.append(entries[i]).push_back('\n');
  return text;
}

std::optional<std::filesystem::path> history_file_path() {
  auto dir = vexa_core::cache_dir_location();
  if (!dir) return std::nullopt;
  return *dir / "cli_history.txt";
}

}  // namespace vexa_cli
