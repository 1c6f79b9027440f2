// Judging action answers: explain_failure's rows and the order of the answer tests.
#include "core/sync/judge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"

using namespace vexa_core;

namespace {

constexpr const char* kCmd = "pm uninstall --user 0 com.a.b";

const std::string kRestricted =
    "Cannot uninstall: This package is restricted by the device manufacturer (Samsung Knox or similar).\nError: ";
const std::string kRestrictedTip =
    "\nTip: Try disabling the package instead, or check device settings for Knox/security restrictions.";
const std::string kNotForUser = "Package is not installed for the current user.\nError: ";
const std::string kNotForUserTip = "\nTip: The package may be installed for a different user profile or work profile.";
const std::string kNull = "Invalid package: Empty package name detected.\nError: ";
const std::string kNullTip = "\nTip: Please refresh the package list and try again.";
const std::string kDenied = "Permission denied: Insufficient privileges to perform this action.\nError: ";
const std::string kDeniedTip = "\nTip: This may require root access or the package is protected by the system.";
const std::string kPolicy = "Cannot modify: Package is managed by device policy (MDM/EMM).\nError: ";
const std::string kPolicyTip = "\nTip: Contact your IT administrator if this is a work device.";

}  // namespace

TEST(ExplainFailure, RowsInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"Failure [DELETE_FAILED_USER_RESTRICTED]",
       kRestricted + "Failure [DELETE_FAILED_USER_RESTRICTED]" + kRestrictedTip},
      {"Failure [NOT_INSTALLED_FOR_USER]", kNotForUser + "Failure [NOT_INSTALLED_FOR_USER]" + kNotForUserTip},
      {"Shell cannot change component state for null",
       kNull + "Shell cannot change component state for null" + kNullTip},
      {"/system/bin/sh: pm: Permission denied", kDenied + "/system/bin/sh: pm: Permission denied" + kDeniedTip},
      {"Failure [INSTALL_FAILED_PERMISSION_MODEL_DOWNGRADE]",
       kDenied + "Failure [INSTALL_FAILED_PERMISSION_MODEL_DOWNGRADE]" + kDeniedTip},
      {"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]",
       kPolicy + "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]" + kPolicyTip},
      {"Failure [DELETE_FAILED_INTERNAL_ERROR]", std::string(kCmd) + " -> Failure [DELETE_FAILED_INTERNAL_ERROR]"},
      {"", std::string(kCmd) + " -> "},
      // The first matching row decides.
      {"Permission denied: DELETE_FAILED_USER_RESTRICTED",
       kRestricted + "Permission denied: DELETE_FAILED_USER_RESTRICTED" + kRestrictedTip},
      {"DELETE_FAILED_DEVICE_POLICY_MANAGER NOT_INSTALLED_FOR_USER",
       kNotForUser + "DELETE_FAILED_DEVICE_POLICY_MANAGER NOT_INSTALLED_FOR_USER" + kNotForUserTip},
      {"DELETE_FAILED_DEVICE_POLICY_MANAGER Permission denied",
       kDenied + "DELETE_FAILED_DEVICE_POLICY_MANAGER Permission denied" + kDeniedTip},
      // Case-sensitive matches.
      {"permission denied", std::string(kCmd) + " -> permission denied"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(sync::explain_failure(error, kCmd), message) << error;
}

TEST(JudgeAnswer, FailureTextsAndOrder) {
  using Answer = adb::AdbResult;
  struct Case {
    Answer answer;
    sync::ActionOutcome outcome;
  };
  const auto fail = [](std::string t) { return std::unexpected(std::move(t)); };
  const Case cases[] = {
      {Answer("Success"), sync::ActionOutcome("Success")},
      {Answer("Package com.a.b new state: disabled-user"),
       sync::ActionOutcome("Package com.a.b new state: disabled-user")},
      // Lower-case "error" is no error word.
      {Answer("warning: error log rotated"), sync::ActionOutcome("warning: error log rotated")},
      // Old devices print failures with exit status 0.
      {Answer("Failure [DELETE_FAILED_INTERNAL_ERROR]"),
       fail(std::string(kCmd) + " -> Failure [DELETE_FAILED_INTERNAL_ERROR]")},
      {Answer("Error: Unknown package: com.a.b"), fail(std::string(kCmd) + " -> Error: Unknown package: com.a.b")},
      {Answer("Failure [DELETE_FAILED_USER_RESTRICTED]"),
       fail(kRestricted + "Failure [DELETE_FAILED_USER_RESTRICTED]" + kRestrictedTip)},
      // On a successful run the "[not installed for" text gets no special treatment.
      {Answer("Failure [not installed for 0]"), fail(std::string(kCmd) + " -> Failure [not installed for 0]")},
      // A failing run that says "[not installed for" is passed on unchanged, before any explanation.
      {Answer(std::unexpect, "Failure [not installed for 0] NOT_INSTALLED_FOR_USER"),
       fail("Failure [not installed for 0] NOT_INSTALLED_FOR_USER")},
      {Answer(std::unexpect, "Failure [NOT_INSTALLED_FOR_USER]"),
       fail(kNotForUser + "Failure [NOT_INSTALLED_FOR_USER]" + kNotForUserTip)},
      {Answer(std::unexpect, "Permission denied DELETE_FAILED_USER_RESTRICTED"),
       fail(kRestricted + "Permission denied DELETE_FAILED_USER_RESTRICTED" + kRestrictedTip)},
      {Answer(std::unexpect, "Cannot run ADB, likely not found"),
       fail(std::string(kCmd) + " -> Cannot run ADB, likely not found")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync::judge_answer(c.answer, kCmd), c.outcome) << c.answer.value_or(c.answer.error());
}

TEST(JudgeAnswer, InfoRecordOnlyForSuccess) {
  std::vector<std::string> records;
  log::set_sink(
      [&](log::Level level, std::string_view target, std::string_view msg) {
        records.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(msg));
      },
      log::Level::Info);
  (void)sync::judge_answer(adb::AdbResult("Success"), kCmd);
  (void)sync::judge_answer(adb::AdbResult("Failure [X]"), kCmd);
  (void)sync::judge_answer(adb::AdbResult(std::unexpect, "boom"), kCmd);
  log::set_sink({}, log::Level::Info);
  EXPECT_EQ(records, std::vector<std::string>{std::string("INFO vexa_core::sync ") + kCmd + " -> Success"});
}

TEST(JudgeAnswer, PackageNameHoldingAnErrorWord) {
  struct Case {
    const char* command;
    const char* output;
    bool success;
  };
  const Case cases[] = {
      {"pm disable-user --user 0 com.example.ErrorReporter",
       "Package com.example.ErrorReporter new state: disabled-user", true},
      {"pm uninstall --user 0 com.Failure.app", "Success: removed com.Failure.app", true},
      // Every other word of the answer is still judged.
      {"pm disable-user --user 0 com.example.ErrorReporter", "Error: Unknown package: com.example.ErrorReporter",
       false},
      {"pm uninstall --user 0 com.Failure.app", "Failure [DELETE_FAILED_INTERNAL_ERROR] com.Failure.app", false},
      // Only the package name the command ends with is taken out.
      {"pm uninstall --user 0 com.a.b", "Package com.example.ErrorReporter uninstalled", false},
      {"pm uninstall --user 0 com.x.Er", "com.x.Error", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync::judge_answer(adb::AdbResult(c.output), c.command).has_value(), c.success) << c.output;
}
