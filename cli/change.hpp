// Applying one package change and printing each step; shared by the change commands and the session.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/builder.hpp"
#include "core/sync/discovery.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_cli {

// What uninstall, enable and disable ask for, with the verb their progress lines use.
struct ChangeAction {
  vexa_core::adb::PackageState target;
  std::string_view verb;
};
inline constexpr ChangeAction kUninstallAction{vexa_core::adb::PackageState::Uninstalled, "Uninstalling"};
inline constexpr ChangeAction kEnableAction{vexa_core::adb::PackageState::Enabled, "Enabling"};
inline constexpr ChangeAction kDisableAction{vexa_core::adb::PackageState::Disabled, "Disabling"};

// The package as found on the device, joined with its list entry (nullptr when unlisted).
vexa_core::sync::DevicePackage device_package(std::string_view name, vexa_core::adb::PackageState state,
                                              const vexa_core::vexa_lists::Package* entry);

// How a change ended when no error stopped it.
enum class ChangeOutcome {
  Changed,   // the wanted state was verified
  Fallback,  // it was not, and the fallback action ran ("↻ Fallback: ...")
  Failed,    // it was not, and no fallback helped ("✗ No fallback available")
};

// Runs the command lines, verifies the state, tries the fallback and reports effects on other
// users, printing every line with `indent` in front. An error (a failing command line, or the
// package gone for a change other than an uninstall) is returned as the message to show.
std::expected<ChangeOutcome, std::string> apply_and_report(std::string_view name, vexa_core::adb::PackageState target,
                                                           const vexa_core::sync::DevicePackage& package,
                                                           const vexa_core::sync::DeviceUser& user,
                                                           const vexa_core::sync::Device& device,
                                                           const std::vector<std::string>& lines,
                                                           std::string_view indent);

}  // namespace vexa_cli
