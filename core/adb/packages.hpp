// Package enumeration: package states, listing filters, the package-name rule and the state lookup.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_core::adb {

enum class PackageState { All, Enabled, Uninstalled, Disabled };
std::string_view display_text(PackageState state);
// "All", "Enabled", "Uninstalled", "Disabled": the names used in fallback messages.
std::string_view state_name(PackageState state);

enum class PmListFilter { IncludeUninstalled, OnlyEnabled, OnlyDisabled };
std::string_view filter_argument(PmListFilter filter);

// A package name that satisfies the package-name rule; immutable and cheap to share.
class PackageName {
 public:
  static std::optional<PackageName> parse(std::string_view text);
  static bool is_valid(std::string_view text);
  const std::string& str() const { return *name_; }
  operator std::string_view() const { return *name_; }
  friend bool operator==(const PackageName& a, const PackageName& b) { return *a.name_ == *b.name_; }

 private:
  explicit PackageName(std::string name) : name_(std::make_shared<const std::string>(std::move(name))) {}
  std::shared_ptr<const std::string> name_;
};

// Names parsed from a `pm list packages` answer, in the device's order; invalid lines are skipped
// with a warning record.
std::vector<std::string> parse_package_listing(std::string_view text);

std::expected<std::vector<std::string>, std::string> list_packages(std::string_view serial,
                                                                   std::optional<PmListFilter> filter,
                                                                   std::optional<std::uint16_t> user);

std::optional<PackageState> package_state(std::string_view serial, std::string_view package,
                                          std::optional<std::uint16_t> user);

}  // namespace vexa_core::adb
