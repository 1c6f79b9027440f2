// The package listing shared by the list command and the interactive session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/cli_command.hpp"
#include "core/adb/packages.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_cli {

struct ListFilters {
  std::optional<std::string> search;
  std::optional<StateFilter> state;
  std::optional<RemovalFilter> removal;
  std::optional<ListFilter> list;
};

// The package-manager filter of the main listing: "all" and "uninstalled" include uninstalled ones.
std::optional<vexa_core::adb::PmListFilter> pm_filter_for(std::optional<StateFilter> state);

using NameSet = std::unordered_set<std::string_view>;

// Formats the lines of the packages that pass the filters into `out`; returns how many.
std::size_t format_package_lines(const std::vector<std::string>& names,
                                 const vexa_core::vexa_lists::DebloatLists& lists, const NameSet& enabled,
                                 const NameSet& disabled, const ListFilters& filters, std::string& out);

// The packages that pass the filters, with their state and entry (nullptr when unlisted).
struct ListedPackage {
  std::string_view name;
  vexa_core::adb::PackageState state;
  const vexa_core::vexa_lists::Package* entry;
};
std::vector<ListedPackage> select_packages(const std::vector<std::string>& names,
                                           const vexa_core::vexa_lists::DebloatLists& lists, const NameSet& enabled,
                                           const NameSet& disabled, const ListFilters& filters);

// Takes the enabled and disabled listings once, then prints one line per package that passes.
std::size_t print_package_list(const std::vector<std::string>& names, const vexa_core::vexa_lists::DebloatLists& lists,
                               std::string_view serial, std::optional<std::uint16_t> user, const ListFilters& filters);

// What the list says of one package, as info shows it: the list, removal and description lines
// of an entry, or the line that says the package is unlisted (nullptr).
std::string entry_lines(const vexa_core::vexa_lists::Package* entry);

}  // namespace vexa_cli
