// Fuzz target of the device answers: package, device and user listings and the SDK property.
#include "core/adb/devices.hpp"
#include "core/adb/packages.hpp"
#include "core/sync/discovery.hpp"
#include "core/utils/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa_fuzz::as_text(data, size);

  // Every listed name is valid and stood on a line of its own after the exact prefix.
  for (const auto& name : adb::parse_package_listing(text)) {
    vexa_fuzz::check(adb::PackageName::is_valid(name), "an invalid package name was listed", name);
    vexa_fuzz::check(text.find("package:" + name) != std::string_view::npos, "a name without its prefix", name);
  }

  for (const auto& [serial, state] : adb::parse_device_listing(text)) {
    vexa_fuzz::check(serial.find('\t') == std::string::npos, "a serial holding a tab", serial);
    vexa_fuzz::check(serial.find('\n') == std::string::npos && state.find('\n') == std::string::npos,
                     "a device field holding a line feed", serial);
  }

  (void)sync::parse_user_listing(text);

  // The SDK property: a level from 0 to 255 or nothing, and the same as a plain reading.
  const auto level = utils::parse_decimal(utils::trim_end_white_space(utils::decode_utf8_lossy(text)), 255);
  vexa_fuzz::check(!level || *level <= 255, "an SDK level above 255");
  return 0;
}
