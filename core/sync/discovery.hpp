// Device and user discovery: devices with brand and model, SDK level and Android users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa_core::sync {

struct DeviceUser {
  std::size_t index = 0;
  std::uint16_t id = 0;
  bool is_protected = false;  // its packages cannot be listed
};

struct Device {
  std::string serial;
  std::string model;  // brand, one space, model
  std::uint8_t sdk_level = 0;
  std::vector<DeviceUser> users;
};

// Attempts and pause of device discovery (the program uses the defaults).
struct DiscoveryPolicy {
  int attempts = 11;
  int pause_ms = 500;
};

std::vector<Device> get_devices_list(DiscoveryPolicy policy = {});

// One device's record: brand and model, SDK level and users, read from the device.
Device describe_device(std::string_view serial);

// The `adb devices` listing once at least one device is ready ("device"), with the same attempts
// and pauses as get_devices_list; empty when none became ready. Every listed device is kept, with
// its state, so that a fleet can say which ones it skipped and why.
std::vector<std::pair<std::string, std::string>> list_fleet(DiscoveryPolicy policy = {});

std::string device_brand(std::string_view serial);
std::string device_model(std::string_view serial);
std::uint8_t device_sdk_level(std::string_view serial);

// Parses a `pm list users` answer; lines that yield no number are skipped with a warning record.
std::vector<std::uint16_t> parse_user_listing(std::string_view text);
std::expected<std::vector<std::uint16_t>, std::string> list_user_ids(std::string_view serial);
std::vector<DeviceUser> device_users(std::string_view serial);
bool is_protected_user(std::string_view serial, std::uint16_t user);

// The device's record of that user, or a record with that id, index 0 and no protected flag.
DeviceUser user_for_id(const Device& device, std::uint16_t id);

}  // namespace vexa_core::sync
