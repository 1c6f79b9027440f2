// Device selection and the devices command.
#include <string>

#include "cli/handlers.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli {

namespace console = vexa_core::console;
using vexa_core::sync::Device;

// With no serial, the first device listed is used, with a warning when there are more. With a
// serial, the first device matching it in either form is returned.
std::expected<Device, std::string> select_device(const OptText& serial) {
  auto devices = vexa_core::sync::get_devices_list();
  // Both commands report an empty device list with the same error text.
  if (devices.empty()) return std::unexpected(kNoDevices);
  if (!serial) {
    if (devices.size() > 1)
      console::err("Warning: Multiple devices found, using first one: " +
                   vexa_core::utils::printable_serial(devices.front().serial) + "\n");
    return std::move(devices.front());
  }
  for (auto& d : devices)
    // The bytes as adb gave them, or the text vexa shows for them (\xHH for bytes that are not UTF-8).
    if (d.serial == *serial || vexa_core::utils::serial_text(d.serial) == *serial) return std::move(d);
  return std::unexpected("Device not found");
}

CmdResult cmd_devices(bool json) {
  // JSON output is delegated before the scanning line, so that line only appears in text mode.
  if (json) return cmd_devices_json();
  console::out("Scanning for connected devices...\n");
  auto devices = vexa_core::sync::get_devices_list();
  if (devices.empty()) return std::unexpected(kNoDevices);
  // The whole report is built in one string and written once.
  std::string text = "\nFound " + std::to_string(devices.size()) + " device(s):\n\n";
  for (const auto& d : devices) {
    text += "  Model:       " + vexa_core::utils::printable(d.model, true) + "\n";
    text += "  Serial:      " + vexa_core::utils::printable_serial(d.serial) + "\n";
    text += "  Android SDK: " + std::to_string(d.sdk_level) + "\n";
    // Devices that report no users get no Users section.
    if (!d.users.empty()) {
      text += "  Users:       " + std::to_string(d.users.size()) + " user(s)\n";
      for (const auto& u : d.users)
        text += "               - User ID: " + std::to_string(u.id) + (u.is_protected ? " (protected)" : "") + "\n";
    }
    text += "\n";
  }
  console::out(text);
  return {};
}

}  // namespace vexa_cli
