// Judging the device's answer to an action command line, and explaining package-manager failures.
#include "core/sync/judge.hpp"

#include <array>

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
  if (contains(output, "Error") || contains(output, "Failure"))
    return std::unexpected(explain_failure(output, command));
  if (log::enabled(log::Level::Info)) log::emit(log::Level::Info, log::kSync, std::string(command) + " -> " + output);
  return output;
}

}  // namespace vexa_core::sync
