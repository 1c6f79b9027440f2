// Device and user discovery: devices with brand and model, SDK level and Android users.
#include "core/sync/discovery.hpp"

#include <chrono>
#include <thread>

#include "core/adb/devices.hpp"
#include "core/adb/packages.hpp"
#include "core/adb/runner.hpp"
#include "core/log.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

adb::AdbResult getprop(std::string_view serial, std::string name) {
  return adb::AdbCall::create().for_device(serial).arg("getprop").arg(std::move(name)).run();
}

bool remove_prefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}
bool remove_suffix(std::string_view& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.remove_suffix(suffix.size());
  return true;
}

}  // namespace

std::vector<Device> get_devices_list(DiscoveryPolicy policy) {
  std::vector<Device> devices;
  for (const auto& [serial, state] : list_fleet(policy)) devices.push_back(describe_device(serial));
  return devices;
}

Device describe_device(std::string_view serial) {
  Device d;
  d.model = device_brand(serial);
  d.model += ' ';
  d.model += device_model(serial);
  d.sdk_level = device_sdk_level(serial);
  d.users = device_users(serial);
  d.serial = serial;
  return d;
}

std::vector<std::pair<std::string, std::string>> list_fleet(DiscoveryPolicy policy) {
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(policy.pause_ms));
    auto listed = adb::list_devices();
    if (!listed) {
      VEXA_ERROR(log::kSync, "get_devices_list() -> " + listed.error());
      continue;
    }
    for (const auto& [serial, state] : *listed)
      if (state == "device") return std::move(*listed);
  }
  return {};
}

std::string device_brand(std::string_view serial) {
  auto r = getprop(serial, "ro.product.brand");
  return r ? std::string(utils::trim_white_space(*r)) : std::string();
}

std::string device_model(std::string_view serial) {
  auto r = getprop(serial, "ro.product.model");
  if (r) return *r;
  const std::string& e = r.error();
  console::err("ERROR: " + utils::printable(e, true) + "\n");
  VEXA_ERROR(log::kSync, e);
  if (e.find("adb: no devices/emulators found") != std::string::npos) return "no devices/emulators found";
  return e;
}

std::uint8_t device_sdk_level(std::string_view serial) {
  auto r = getprop(serial, "ro.build.version.sdk");
  if (!r) return 0;
  auto level = utils::parse_decimal(*r, 255);
  if (!level) {
    VEXA_WARN(log::kSync, "SDK version numeral must be valid");
    return 0;
  }
  return static_cast<std::uint8_t>(*level);
}

std::vector<std::uint16_t> parse_user_listing(std::string_view text) {
  std::vector<std::uint16_t> ids;
  bool heading = true;
  utils::for_each_line(text, [&](std::string_view line) {
    if (heading) {
      heading = false;
      return;
    }
    std::string_view s = utils::trim_ascii_start(line);
    remove_prefix(s, "UserInfo");
    s = utils::trim_ascii_start(s);
    remove_prefix(s, "{");
    s = utils::trim_ascii(s);
    if (remove_suffix(s, "running")) s = utils::trim_ascii_end(s);
    if (remove_suffix(s, "}")) s = utils::trim_ascii_end(s);
    s = s.substr(0, s.find(':'));
    auto id = utils::parse_decimal(s, 65535);
    if (!id) {
      VEXA_WARN(log::kSync, "string assumed to be UID numeral");
      return;
    }
    ids.push_back(static_cast<std::uint16_t>(*id));
  });
  return ids;
}

std::expected<std::vector<std::uint16_t>, std::string> list_user_ids(std::string_view serial) {
  auto r = adb::AdbCall::create().for_device(serial).pm().arg("list").arg("users").run();
  if (!r) return std::unexpected(std::move(r.error()));
  return parse_user_listing(*r);
}

std::vector<DeviceUser> device_users(std::string_view serial) {
  auto ids = list_user_ids(serial);
  if (!ids) return {};
  std::vector<DeviceUser> users;
  users.reserve(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i)
    users.push_back(DeviceUser{i, (*ids)[i], is_protected_user(serial, (*ids)[i])});
  return users;
}

bool is_protected_user(std::string_view serial, std::uint16_t user) {
  return !adb::list_packages(serial, std::nullopt, user).has_value();
}

DeviceUser user_for_id(const Device& device, std::uint16_t id) {
  for (const auto& u : device.users)
    if (u.id == id) return u;
  return DeviceUser{0, id, false};
}

}  // namespace vexa_core::sync
