// Applying a change on the device: running action command lines and the fallback action.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/builder.hpp"
#include "core/sync/discovery.hpp"
#include "core/sync/judge.hpp"

namespace vexa_core::sync {

// Runs one command line (passed to the device's shell as one argument) and judges the answer.
ActionOutcome run_action_command(std::string_view serial, std::string_view line);

// Runs the first line only; its output is not inspected. "No command available" for an empty list.
std::expected<void, std::string> run_first_command(const std::vector<std::string>& lines, std::string_view serial);

// One alternative action when the change reached `reached` instead of `wanted`. Success says what
// was done instead; failure says why nothing could be done.
std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, adb::PackageState wanted,
                                                       adb::PackageState reached, const DeviceUser& user,
                                                       const Device& device);

// Runs the first line of a list as run_first_command does; the change path passes one that also
// records each line in the change journal.
using FirstCommandRunner = std::function<std::expected<void, std::string>(const std::vector<std::string>& lines)>;

// The same, running every device command through `run_first`.
std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, adb::PackageState wanted,
                                                       adb::PackageState reached, const DeviceUser& user,
                                                       const Device& device, const FirstCommandRunner& run_first);

}  // namespace vexa_core::sync
