// Fuzz target of the profile reader: every accepted entry is valid, and every line the builder
// makes of it is an action line.
#include <set>
#include <string>

#include "core/sync/builder.hpp"
#include "core/sync/profile.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa_fuzz::as_text(data, size);
  auto entries = sync::parse_profile(text);
  if (!entries) {
    vexa_fuzz::check(entries.error().starts_with("line "), "a refusal without its line number", entries.error());
    return 0;
  }
  using adb::PackageState;
  std::set<std::string> names;
  std::size_t last_line = 0;
  for (const auto& e : *entries) {
    vexa_fuzz::check(adb::PackageName::is_valid(e.package), "an invalid package name was accepted", e.package);
    vexa_fuzz::check(
        e.state == PackageState::Uninstalled || e.state == PackageState::Disabled || e.state == PackageState::Enabled,
        "an entry without a state to reach", e.package);
    vexa_fuzz::check(e.line > last_line, "entries out of line order", e.package);
    last_line = e.line;
    vexa_fuzz::check(names.insert(e.package).second, "a package accepted twice", e.package);
    for (unsigned sdk : {0u, 19u, 20u, 21u, 23u, 34u}) {
      const sync::Device device{"S", "M", static_cast<std::uint8_t>(sdk), {}};
      const sync::DeviceUser user{0, 10, false};
      for (PackageState current : {PackageState::Enabled, PackageState::Disabled, PackageState::Uninstalled}) {
        for (const auto& line : sync::request_builder({e.package, "", current}, e.state, user, device))
          vexa_fuzz::check(sync::is_action_line(line), "a builder line that is not an action line", line);
      }
      if (auto clear = sync::clear_data_line({e.package, "", e.state}, user, device))
        vexa_fuzz::check(sync::is_action_line(*clear), "an erase line that is not an action line", *clear);
    }
  }
  return 0;
}
