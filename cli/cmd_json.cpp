// The --json forms of devices, list and info: one JSON document on standard output, built by the one JSON writer.
#include <string>

#include "cli/handlers.hpp"
#include "cli/list_view.hpp"
#include "core/journal/journal.hpp"
#include "core/utils/console.hpp"
#include "core/utils/json_writer.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
namespace lists_ns = vexa_core::vexa_lists;
using vexa_core::adb::PackageState;
using vexa_core::adb::PmListFilter;
using vexa_core::sync::Device;
using vexa_core::utils::JsonWriter;

// Builds the JSON forms of the devices, list and info commands. Each command fills one JsonWriter
// and calls emit only once the document is complete. An error returned partway, such as a failed
// device selection or a failed state query, therefore prints no partial JSON. device_object and
// entry_members write the device and catalogue members shared by the documents. cmd_list_json
// reuses select_packages, so the JSON and text lists keep the same packages.
void emit(JsonWriter& w) {
  console::out(w.take());
  console::out("\n");
}

// Users are written with only their id and protected flag, in the order the device holds them.
void device_object(JsonWriter& w, const Device& d) {
  w.begin_object();
  w.key("serial").value(vexa_core::utils::serial_text(d.serial));
  w.key("model").value(d.model);
  w.key("sdk").number(d.sdk_level);
  w.key("users").begin_array();
  for (const auto& u : d.users) {
    w.begin_object();
    w.key("id").number(u.id);
    w.key("protected").boolean(u.is_protected);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Scripts get the filter words of the command line: "aosp", "recommended", "unlisted".
void entry_members(JsonWriter& w, const lists_ns::Package* entry) {
  // Unlisted packages still get every member: listed false, list and rating "unlisted", and an
  // empty description, so each package object has the same keys.
  w.key("listed").boolean(entry != nullptr);
  w.key("list").value(entry ? lists_ns::display_text(entry->list) : std::string_view("unlisted"));
  // The rating's display text is lowercased; the fallback "Unlisted" likewise becomes "unlisted".
  w.key("rating").value(vexa_core::utils::to_lower(entry ? lists_ns::display_text(entry->removal) : "Unlisted"));
  w.key("description").value(entry ? std::string_view(entry->description) : std::string_view());
}

// A failed listing yields an empty set rather than an error. For example, a failed enabled listing
// makes enabled packages read as disabled or uninstalled.
NameSet to_set(const std::expected<std::vector<std::string>, std::string>& listed) {
  NameSet set;
  if (listed)
    for (const auto& n : *listed) set.insert(n);
  return set;
}

// The key is always written, and null means no user option was given.
void optional_user(JsonWriter& w, OptUser user) {
  w.key("user");
  if (user)
    w.number(*user);
  else
    w.null();
}

}  // namespace

CmdResult cmd_devices_json() {
  auto devices = vexa_core::sync::get_devices_list();
  // With no devices nothing is printed, and the error is returned instead of an empty array.
  if (devices.empty()) return std::unexpected(kNoDevices);
  JsonWriter w;
  w.begin_object().key("devices").begin_array();
  for (const auto& d : devices) device_object(w, d);
  w.end_array().end_object();
  emit(w);
  return {};
}

CmdResult cmd_list_json(OptText device, std::optional<StateFilter> state, std::optional<RemovalFilter> removal,
                        std::optional<ListFilter> list, OptText search, OptUser user) {
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  auto lists = lists_ns::load_debloat_lists(false).lists;
  auto names = vexa_core::adb::list_packages(selected->serial, pm_filter_for(state), user);
  if (!names) return std::unexpected(names.error());
  // Kept alive while the sets below point into them.
  auto enabled_listing = vexa_core::adb::list_packages(selected->serial, PmListFilter::OnlyEnabled, user);
  auto disabled_listing = vexa_core::adb::list_packages(selected->serial, PmListFilter::OnlyDisabled, user);
  // Failures of these two listings are not reported; they only leave the sets empty.
  const NameSet enabled = to_set(enabled_listing);
  const NameSet disabled = to_set(disabled_listing);
  ListFilters filters{std::move(search), state, removal, list};
  JsonWriter w;
  w.begin_object();
  w.key("device");
  device_object(w, *selected);
  optional_user(w, user);
  w.key("packages").begin_array();
  // Packages keep the order of the device listing and pass the same filters as the text list.
  for (const auto& p : select_packages(*names, lists, enabled, disabled, filters)) {
    w.begin_object();
    w.key("name").value(p.name);
    w.key("state").value(vexa_core::journal::state_word(p.state));
    entry_members(w, p.entry);
    w.end_object();
  }
  w.end_array().end_object();
  emit(w);
  return {};
}

CmdResult cmd_info_json(std::string package, OptText device, OptUser user) {
  // The catalogue lookup needs no device, so the list members are written even when no device is
  // named.
  const auto loaded = lists_ns::load_debloat_lists(false);
  const auto* entry = lists_ns::find_package(loaded.lists, package);
  JsonWriter w;
  w.begin_object();
  w.key("package").value(package);
  entry_members(w, entry);
  // Without a device, the device, user and state keys are still present, as null.
  if (!device) {
    w.key("device").null();
    w.key("user").null();
    w.key("state").null();
    w.end_object();
    emit(w);
    return {};
  }
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  // Without a user option, user 0 is queried, and that id is written as the user.
  const std::uint16_t user_id = user.value_or(0);
  auto state = vexa_core::adb::package_state(selected->serial, package, user_id);
  // Any failure of the state query is reported as not found, and the partly built document is
  // dropped.
  if (!state) return std::unexpected("Package not found on device");
  w.key("device");
  device_object(w, *selected);
  w.key("user").number(user_id);
  w.key("state").value(vexa_core::journal::state_word(*state));
  w.end_object();
  emit(w);
  return {};
}

}  // namespace vexa_cli
