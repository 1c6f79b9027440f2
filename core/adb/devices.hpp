// The `adb devices` listing: serial and state pairs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa_core::adb {

using DeviceEntry = std::pair<std::string, std::string>;  // serial, state

// Parses the listing text: heading skipped, each line cut at its first tab; lines without a tab
// are skipped with a warning record.
std::vector<DeviceEntry> parse_device_listing(std::string_view text);

std::expected<std::vector<DeviceEntry>, std::string> list_devices();

}  // namespace vexa_core::adb
