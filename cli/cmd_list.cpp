// The list command: packages with their rating, state and description, narrowed by filters.
#include "cli/handlers.hpp"
#include "cli/list_view.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {

namespace console = vexa_core::console;
namespace lists_ns = vexa_core::vexa_lists;
using vexa_core::adb::PackageState;
using vexa_core::adb::PmListFilter;

namespace {

// Produces the package list. Names from the device are matched against the debloat catalogue,
// given a state from separate enabled and disabled listings, filtered, and printed one per line.
// cmd_list picks the device and asks for a listing already narrowed by pm_filter_for.
// print_package_list then fetches the enabled and disabled sets, and format_package_lines writes a
// line for each package that select_packages keeps. The JSON form also calls select_packages, so
// both views share the filter rules below.
PackageState state_of(std::string_view name, const NameSet& enabled, const NameSet& disabled) {
  if (enabled.contains(name)) return PackageState::Enabled;
  if (disabled.contains(name)) return PackageState::Disabled;
  return PackageState::Uninstalled;
}

// No filter, or All, lets everything pass, and an unlisted package passes only the Unlisted
// filter. Example: Recommended, second in the filter enum, is 1 and matches removal 0, the first
// rating.
bool removal_passes(std::optional<RemovalFilter> f, const lists_ns::Package* entry) {
  if (!f || *f == RemovalFilter::All) return true;
  if (entry == nullptr) return *f == RemovalFilter::Unlisted;
  // "recommended".."unlisted" map in order onto Recommended..Unlisted.
  return static_cast<int>(entry->removal) == static_cast<int>(*f) - 1;
}

// Same shape as removal_passes, but the two enums share positions, so no offset is needed: Aosp in
// the filter equals Aosp in the entry.
bool list_passes(std::optional<ListFilter> f, const lists_ns::Package* entry) {
  if (!f || *f == ListFilter::All) return true;
  if (entry == nullptr) return *f == ListFilter::Unlisted;
  // "aosp".."unlisted" map in order onto Aosp..Unlisted (both have All first).
  return static_cast<int>(entry->list) == static_cast<int>(*f);
}

// Checked here as well as through pm_filter_for, because a listing that includes uninstalled
// packages also returns installed ones.
bool state_passes(std::optional<StateFilter> f, PackageState s) {
  if (!f || *f == StateFilter::All) return true;
  switch (*f) {
    case StateFilter::Enabled:
      return s == PackageState::Enabled;
    case StateFilter::Disabled:
      return s == PackageState::Disabled;
    case StateFilter::Uninstalled:
      return s == PackageState::Uninstalled;
    case StateFilter::All:
      break;
  }
  return true;
}

// Reserves room for the whole listing up front. A failed listing gives an empty set, so its
// packages fall through to the next state in state_of.
NameSet to_set(const std::expected<std::vector<std::string>, std::string>& listed) {
  NameSet set;
  if (!listed) return set;
  set.reserve(listed->size());
  for (const auto& n : *listed) set.insert(n);
  return set;
}

}  // namespace

// Without a state filter no pm filter is passed, leaving the default to list_packages. Uninstalled
// has no device-side filter of its own, so it lists everything, and state_passes keeps only the
// uninstalled packages.
std::optional<PmListFilter> pm_filter_for(std::optional<StateFilter> state) {
  if (!state) return std::nullopt;
  switch (*state) {
    case StateFilter::All:
    case StateFilter::Uninstalled:
      return PmListFilter::IncludeUninstalled;
    case StateFilter::Enabled:
      return PmListFilter::OnlyEnabled;
    case StateFilter::Disabled:
      return PmListFilter::OnlyDisabled;
  }
  return std::nullopt;
}

// Returns how many lines were written; cmd_list uses the count to choose between the total and the
// no-match message.
std::size_t format_package_lines(const std::vector<std::string>& names, const lists_ns::DebloatLists& lists,
                                 const NameSet& enabled, const NameSet& disabled, const ListFilters& filters,
                                 std::string& out) {
  // A column is shown only when its filter doesn't pin it to one value. With --state enabled every
  // line would say Enabled, so the line reads "[Recommended] name" instead of "[Recommended -
  // Enabled] name". With both filters set, the brackets are empty.
  const bool show_removal = !filters.removal || *filters.removal == RemovalFilter::All;
  const bool show_state = !filters.state || *filters.state == StateFilter::All;
  std::size_t count = 0;
  for (const auto& [name, state, entry] : select_packages(names, lists, enabled, disabled, filters)) {
    out += '[';
    if (show_removal) out += entry ? lists_ns::display_text(entry->removal) : "Unlisted";
    if (show_removal && show_state) out += " - ";
    if (show_state) out += vexa_core::adb::display_text(state);
    out += "] ";
    out += name;
    if (entry && !entry->description.empty()) {
      out += " - ";
      // The description is shortened by short_description with a limit of 80, and then its control
      // characters are replaced.
      out += vexa_core::utils::printable(vexa_core::utils::short_description(entry->description, 80));
    }
    out += '\n';
    ++count;
  }
  return count;
}

// An unlisted package gets a single line instead of the three labelled ones.
std::string entry_lines(const lists_ns::Package* entry) {
  if (entry == nullptr) return "  Not found in VEXA lists (unlisted package)\n";
  std::string text;
  text += "  List:        " + std::string(lists_ns::display_text(entry->list)) + "\n";
  text += "  Removal:     " + std::string(lists_ns::display_text(entry->removal)) + "\n";
  text += "  Description: " + vexa_core::utils::printable(entry->description, true) + "\n";
  return text;
}

std::size_t print_package_list(const std::vector<std::string>& names, const lists_ns::DebloatLists& lists,
                               std::string_view serial, std::optional<std::uint16_t> user, const ListFilters& filters) {
  // Failures of these two listings are ignored; only the main listing's failure stops the command.
  auto enabled_listing = vexa_core::adb::list_packages(serial, PmListFilter::OnlyEnabled, user);
  auto disabled_listing = vexa_core::adb::list_packages(serial, PmListFilter::OnlyDisabled, user);
  NameSet enabled = to_set(enabled_listing);
  NameSet disabled = to_set(disabled_listing);
  std::string out;
  // A rough 100 bytes per name to avoid repeated growth; the string still grows if the lines run
  // longer.
  out.reserve(names.size() * 100);
  std::size_t count = format_package_lines(names, lists, enabled, disabled, filters, out);
  console::out(out);
  return count;
}

CmdResult cmd_list(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                   std::optional<ListFilter> list, OptText search, OptUser user, bool json) {
  // The JSON form is chosen before any text is printed, so standard output holds only the JSON
  // document.
  if (json) return cmd_list_json(std::move(device), state, removal, list, std::move(search), user);
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  auto lists = lists_ns::load_debloat_lists(false).lists;
  // The header goes out before the package listing, so it is shown even when that listing then
  // fails.
  console::out("Listing packages on: " + vexa_core::utils::printable(selected->model, true) + " (" +
               vexa_core::utils::printable_serial(selected->serial) + ")\n\n");
  auto names = vexa_core::adb::list_packages(selected->serial, pm_filter_for(state), user);
  if (!names) return std::unexpected(names.error());
  ListFilters filters{std::move(search), state, removal, list};
  std::size_t count = print_package_list(*names, lists, selected->serial, user, filters);
  if (count > 0)
    console::out("\nTotal: " + std::to_string(count) + " package(s)\n");
  else
    console::out("  No packages found matching the specified filters.\n");
  return {};
}

std::vector<ListedPackage> select_packages(const std::vector<std::string>& names, const lists_ns::DebloatLists& lists,
                                           const NameSet& enabled, const NameSet& disabled,
                                           const ListFilters& filters) {
  // The search text is lowercased once here, not once per package.
  const std::optional<std::string> needle =
      filters.search ? std::optional<std::string>(vexa_core::utils::to_lower(*filters.search)) : std::nullopt;
  std::vector<ListedPackage> out;
  for (const auto& name : names) {
    const lists_ns::Package* entry = lists_ns::find_package(lists, name);
    PackageState state = state_of(name, enabled, disabled);
    // The enum filters run before the text search.
    if (!removal_passes(filters.removal, entry) || !state_passes(filters.state, state) ||
        !list_passes(filters.list, entry))
      continue;
    // Listed packages pass their description to the search as well; unlisted ones pass none.
    if (needle && !vexa_core::utils::matches_lowered_search(
                      name, *needle, entry ? std::optional<std::string_view>(entry->description) : std::nullopt))
      continue;
    // Output keeps the order of names.
    out.push_back({name, state, entry});
  }
  return out;
}

}  // namespace vexa_cli
