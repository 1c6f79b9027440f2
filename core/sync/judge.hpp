// Judging the device's answer to an action command line, and explaining package-manager failures.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/adb/runner.hpp"

namespace vexa_core::sync {

// Success carries the device's output; failure a message for the user.
using ActionOutcome = std::expected<std::string, std::string>;

// Old devices report failures with exit status 0, so a successful run whose output holds "Error" or
// "Failure" is a failure too (case-sensitive tests).
ActionOutcome judge_answer(const adb::AdbResult& answer, std::string_view command);

// A message the user can act on for the known package-manager failures, else "{command} -> {error}".
std::string explain_failure(std::string_view error, std::string_view command);

}  // namespace vexa_core::sync
