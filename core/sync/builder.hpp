// The action command builder: device shell command lines that bring one package into a wanted state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/discovery.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_core::sync {

// One package as found on the device for the current user, joined with its debloat-list entry.
struct DevicePackage {
  std::string name;
  std::string description;  // empty without a list entry
  adb::PackageState state = adb::PackageState::Enabled;
  vexa_lists::Removal removal = vexa_lists::Removal::Unlisted;
  vexa_lists::ListKind list = vexa_lists::ListKind::Unlisted;
};

// True for a line of the builder's form: an action text, an optional " --user N", one space and a
// valid package name. Nothing else is ever handed to the device's shell.
bool is_action_line(std::string_view line);

// The command lines, in order, that bring `package` from its current state into `wanted` for the
// user on the device's SDK level. Empty when there is nothing to run, and always empty for a name
// that breaks the package-name rule (an error record says so).
std::vector<std::string> request_builder(const DevicePackage& package, adb::PackageState wanted, const DeviceUser& user,
                                         const Device& device);

// The line that erases the package's data for the user ("pm clear"), sent only when the user asks
// for it explicitly (`disable --clear-data`); nothing for a name that breaks the package-name rule.
std::optional<std::string> clear_data_line(const DevicePackage& package, const DeviceUser& user, const Device& device);

}  // namespace vexa_core::sync
