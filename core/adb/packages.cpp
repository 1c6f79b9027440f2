// Package enumeration: the package-name rule, listing parser, listings and the state lookup.
#include "core/adb/packages.hpp"

#include <algorithm>

#include "core/adb/runner.hpp"
#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::adb {
namespace {

constexpr std::string_view kPrefix = "package:";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_segment_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::string_view display_text(PackageState state) {
  switch (state) {
    case PackageState::All:
      return "All states";
    case PackageState::Enabled:
      return "Enabled";
    case PackageState::Uninstalled:
      return "Uninstalled";
    case PackageState::Disabled:
      return "Disabled";
  }
  return "";
}

std::string_view state_name(PackageState state) {
  return state == PackageState::All ? std::string_view("All") : display_text(state);
}

std::string_view filter_argument(PmListFilter filter) {
  switch (filter) {
    case PmListFilter::IncludeUninstalled:
      return "-u";
    case PmListFilter::OnlyEnabled:
      return "-e";
    case PmListFilter::OnlyDisabled:
      return "-d";
  }
  return "";
}

bool PackageName::is_valid(std::string_view text) {
  if (text == "android") return true;
  std::size_t segments = 0;
  std::size_t pos = 0;
  while (true) {
    auto dot = text.find('.', pos);
    std::string_view seg = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (seg.empty() || !is_ascii_letter(seg.front())) return false;
    if (!std::all_of(seg.begin(), seg.end(), is_segment_char)) return false;
    ++segments;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return segments >= 2;
}

std::optional<PackageName> PackageName::parse(std::string_view text) {
  if (!is_valid(text)) return std::nullopt;
  return PackageName(std::string(text));
}

std::vector<std::string> parse_package_listing(std::string_view text) {
  std::vector<std::string> names;
  utils::for_each_line(text, [&](std::string_view line) {
    // Only "package:" lines are listings; anything else the device or adb prints there (warnings,
    // errors) must never become a package name that a change command could be sent for.
    bool fits = line.starts_with(kPrefix);
    std::string_view name = fits ? line.substr(kPrefix.size()) : line;
    while (fits && !name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (fits && PackageName::is_valid(name)) {
      names.emplace_back(name);
    } else {
      VEXA_WARN(log::kAdb, "skipping nonstandard package name: " + std::string(name));
    }
  });
  return names;
}

std::expected<std::vector<std::string>, std::string> list_packages(std::string_view serial,
                                                                   std::optional<PmListFilter> filter,
                                                                   std::optional<std::uint16_t> user) {
  auto call = AdbCall::create();
  call.for_device(serial).pm().arg("list").arg("packages").arg("-s");
  if (filter) call.arg(std::string(filter_argument(*filter)));
  if (user) call.arg("--user").arg(std::to_string(*user));
  auto result = std::move(call).run();
  if (!result) return std::unexpected(std::move(result.error()));
  return parse_package_listing(*result);
}

std::optional<PackageState> package_state(std::string_view serial, std::string_view package,
                                          std::optional<std::uint16_t> user) {
  static constexpr std::pair<PmListFilter, PackageState> kSteps[] = {
      {PmListFilter::OnlyEnabled, PackageState::Enabled},
      {PmListFilter::OnlyDisabled, PackageState::Disabled},
      {PmListFilter::IncludeUninstalled, PackageState::Uninstalled},
  };
  for (auto [filter, state] : kSteps) {
    auto listed = list_packages(serial, filter, user);
    if (listed && std::find(listed->begin(), listed->end(), package) != listed->end()) return state;
  }
  return std::nullopt;
}

}  // namespace vexa_core::adb
