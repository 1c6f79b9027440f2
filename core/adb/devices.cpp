// The `adb devices` listing: serial and state pairs.
#include "core/adb/devices.hpp"

#include "core/adb/runner.hpp"
#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::adb {

std::vector<DeviceEntry> parse_device_listing(std::string_view text) {
  std::vector<DeviceEntry> entries;
  bool heading = true;
  utils::for_each_line(text, [&](std::string_view line) {
    if (heading) {
      heading = false;
      return;
    }
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
      if (!line.empty()) VEXA_WARN(log::kAdb, "There must be 1 tab after serial");
      return;
    }
    if (tab == 0) {
      // Without a serial every query would go to whichever device adb picks by itself.
      VEXA_WARN(log::kAdb, "skipping a device line without serial");
      return;
    }
    entries.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  });
  return entries;
}

std::expected<std::vector<DeviceEntry>, std::string> list_devices() {
  // Serials are kept as adb's bytes: a serial decoded as UTF-8 could name a device that does not exist.
  auto result = AdbCall::create().arg("devices").raw_output().run();
  if (!result) return std::unexpected(std::move(result.error()));
  return parse_device_listing(*result);
}

}  // namespace vexa_core::adb
