// Judging the device's answer to an action command line, and explaining package-manager failures.
#include "core/sync/judge.hpp"

#include <array>

#include "core/adb/packages.hpp"
#include "core/log.hpp"

namespace vexa_core::sync {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct Explanation {
  std::array<std::string_view, 2> matches;  // an empty second match is unused
  std::string_view headline;
  std::string_view tip;
};

// Checked in order: the first row that matches decides.
constexpr std::array<Explanation, 5> kExplanations{{
    {{"DELETE_FAILED_USER_RESTRICTED", ""},
     "Cannot uninstall: This package is restricted by the device manufacturer (Samsung Knox or similar).",
     "Try disabling the package instead, or check device settings for Knox/security restrictions."},
    {{"NOT_INSTALLED_FOR_USER", ""},
     "Package is not installed for the current user.",
     "The package may be installed for a different user profile or work profile."},
    {{"Shell cannot change component state for null", ""},
     "Invalid package: Empty package name detected.",
     "Please refresh the package list and try again."},
    {{"Permission denied", "INSTALL_FAILED_PERMISSION_MODEL_DOWNGRADE"},
     "Permission denied: Insufficient privileges to perform this action.",
     "This may require root access or the package is protected by the system."},
    {{"DELETE_FAILED_DEVICE_POLICY_MANAGER", ""},
     "Cannot modify: Package is managed by device policy (MDM/EMM).",
     "Contact your IT administrator if this is a work device."},
}};

// Success answers repeat the package name ("Package com.x.ErrorReporter new state: ..."), so the
// error words are looked for in the answer with that name taken out. The builder ends every action
// line with the package name.
std::string without_package_name(std::string_view output, std::string_view command) {
  auto space = command.rfind(' ');
  std::string_view name = space == std::string_view::npos ? command : command.substr(space + 1);
  std::string rest(output);
  if (!adb::PackageName::is_valid(name)) return rest;
  // Only whole names go (a longer name that starts with it stays), each replaced by a space so
  // that the text around it cannot join into a new word.
  auto word_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto name_char_at = [&](std::size_t i) {
    return i < rest.size() && (word_char(rest[i]) || (rest[i] == '.' && i + 1 < rest.size() && word_char(rest[i + 1])));
  };
  for (auto at = rest.find(name); at != std::string::npos; at = rest.find(name, at + 1)) {
    const bool joined_before = at > 0 && (word_char(rest[at - 1]) || rest[at - 1] == '.');
    if (joined_before || name_char_at(at + name.size())) continue;
    rest.replace(at, name.size(), " ");
  }
  return rest;
}

}  // namespace

std::string explain_failure(std::string_view error, std::string_view command) {
  for (const auto& row : kExplanations) {
    bool matched = false;
    for (std::string_view m : row.matches) matched = matched || (!m.empty() && contains(error, m));
    if (!matched) continue;
    std::string message;
    message.append(row.headline).append("\nError: ").append(error).append("\nTip: ").append(row.tip);
    return message;
  }
  std::string message;
  message.append(command).append(" -> ").append(error);
  return message;
}

ActionOutcome judge_answer(const adb::AdbResult& answer, std::string_view command) {
  if (!answer) {
    // This answer is already worded for the user; any explanation would only hide it.
    if (contains(answer.error(), "[not installed for")) return std::unexpected(answer.error());
    return std::unexpected(explain_failure(answer.error(), command));
  }
  const std::string& output = *answer;
  const std::string judged = without_package_name(output, command);
  if (contains(judged, "Error") || contains(judged, "Failure"))
    return std::unexpected(explain_failure(output, command));
  if (log::enabled(log::Level::Info)) log::emit(log::Level::Info, log::kSync, std::string(command) + " -> " + output);
  return output;
}

}  // namespace vexa_core::sync
