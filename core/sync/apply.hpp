// Applying a change on the device: running action command lines and the fallback action.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/builder.hpp"
#include "core/sync/discovery.hpp"
#include "core/sync/judge.hpp"

namespace vexa_core::sync {

// The refusal of a line that is not of the builder's form (such a line never reaches the device);
// nothing for a line that is.
std::optional<std::string> action_line_refusal(std::string_view line);

// Runs one command line (passed to the device's shell as one argument) and judges the answer.
ActionOutcome run_action_command(std::string_view serial, std::string_view line);

// Runs the first line only; its output is not inspected. "No command available" for an empty list.
std::expected<void, std::string> run_first_command(const std::vector<std::string>& lines, std::string_view serial);

// One alternative action when the change reached `reached` instead of `wanted`. Success says what
// was done instead; failure says why nothing could be done.
std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, adb::PackageState wanted,
                                                       adb::PackageState reached, const DeviceUser& user,
                                                       const Device& device);

// The one alternative action for a change that reached `reached` instead of `wanted`, as data: its
// steps run in order, each only after the one before it succeeded, and each sends the first line of
// its list. Both the one-at-a-time path and the batched one carry it out.
struct FallbackStep {
  std::vector<std::string> lines;  // the builder's lines; only the first is sent
  std::string failure;             // what a failure of this step is called ("Failed to disable package")
};
struct FallbackPlan {
  std::optional<std::string> none;  // why there is no fallback (then there are no steps)
  std::vector<FallbackStep> steps;
  std::string done;           // what was done, when every step succeeded
  bool must_be_gone = false;  // success also needs the package gone for the user afterwards
};
FallbackPlan plan_fallback(const DevicePackage& package, adb::PackageState wanted, adb::PackageState reached,
                           const DeviceUser& user, const Device& device);

// The message of a failed fallback step: "{failure}: {error}", where an empty line list fails with
// "No command available".
std::string fallback_failure(const FallbackStep& step, std::string_view error);
inline constexpr std::string_view kStillThere = "Package still exists after uninstall attempt";

// Runs the first line of a list as run_first_command does; the change path passes one that also
// records each line in the change journal.
using FirstCommandRunner = std::function<std::expected<void, std::string>(const std::vector<std::string>& lines)>;

// The same, running every device command through `run_first`.
std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, adb::PackageState wanted,
                                                       adb::PackageState reached, const DeviceUser& user,
                                                       const Device& device, const FirstCommandRunner& run_first);

}  // namespace vexa_core::sync
