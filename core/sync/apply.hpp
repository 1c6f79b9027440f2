// Applying a change on the device: running action command lines and the fallback action.
#pragma once

#include <expected>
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

}  // namespace vexa_core::sync
