// Debloat profiles: strict reading of the whole file before anything is done, and writing.
#include "core/sync/profile.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/journal/journal.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

// Splits at runs of ASCII white space.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\f' || line[i] == '\r')) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Device texts in a comment stay on their one line.
std::string comment_text(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

std::expected<std::vector<ProfileEntry>, std::string> parse_profile(std::string_view text) {
  // Some editors start a UTF-8 file with a byte order mark; it is no part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<ProfileEntry> entries;
  std::unordered_map<std::string, std::size_t> seen;
  std::string error;
  std::size_t number = 0;
  utils::for_each_line(text, [&](std::string_view raw) {
    ++number;
    if (!error.empty()) return;
    std::string_view line = utils::trim_ascii(raw);
    if (line.empty() || line.front() == '#') return;
    const std::string at = "line " + std::to_string(number) + ": ";
    auto words = words_of(line);
    if (words.size() != 2) {
      error = at + "expected a state and a package name, found " + utils::quote_escaped(line);
      return;
    }
    auto state = journal::parse_state_word(words[0]);
    if (!state) {
      error = at + "unknown state " + utils::quote_escaped(words[0]) + " (use uninstalled, disabled or enabled)";
      return;
    }
    if (!adb::PackageName::is_valid(words[1])) {
      error = at + "not a valid package name: " + utils::quote_escaped(words[1]);
      return;
    }
    auto [it, fresh] = seen.try_emplace(std::string(words[1]), number);
    if (!fresh) {
      error = at + std::string(words[1]) + " is already listed on line " + std::to_string(it->second);
      return;
    }
    entries.push_back({std::string(words[1]), *state, number});
  });
  if (!error.empty()) return std::unexpected(error);
  return entries;
}

std::string format_profile(const Device& device, std::uint16_t user, std::string_view time,
                           std::vector<ProfileEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const ProfileEntry& a, const ProfileEntry& b) { return a.package < b.package; });
  std::string text = "# vexa profile: one package per line as STATE PACKAGE; apply it with `vexa apply FILE`\n";
  text += "# device: " + comment_text(device.model) + " (" + comment_text(device.serial) + ")\n";
  text += "# android: SDK " + std::to_string(device.sdk_level) + "\n";
  text += "# user: " + std::to_string(user) + "\n";
  text += "# exported: " + std::string(time) + "\n";
  for (const auto& e : entries) {
    text += journal::state_word(e.state);
    text += ' ';
    text += e.package;
    text += '\n';
  }
  return text;
}

}  // namespace vexa_core::sync
