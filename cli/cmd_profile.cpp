// The export and apply commands: a device's debloat state written as a profile, and a profile brought onto a device.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "cli/change.hpp"
#include "cli/fleet.hpp"
#include "cli/handlers.hpp"
#include "core/journal/journal.hpp"
#include "core/sync/profile.hpp"
#include "core/utils/console.hpp"
#include "core/utils/fs.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
namespace sync = vexa_core::sync;
using vexa_core::adb::PackageState;
using vexa_core::adb::PmListFilter;

// Far beyond any real profile (a phone has a few thousand packages).
constexpr std::size_t kMaxProfileBytes = 16u << 20;

// Exports a device's debloat state as a profile and applies a profile to devices. export_on reads
// the all, enabled and disabled package listings of one user. It writes each package that is not
// enabled, with its disabled or uninstalled state, through format_profile to standard output or a
// file; fleet_export gives each device its own file in one folder. Apply reads the whole profile
// from a file or standard input and parses it. It checks that the journal opens unless
// dry-running, and only then selects devices. apply_on turns the entries into targets and runs
// them through a ChangeBatch tagged "apply".
std::expected<std::string, std::string> read_stdin() {
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, n);
    if (text.size() > kMaxProfileBytes) return std::unexpected("Can't read standard input: the profile is too large");
  }
  if (std::ferror(stdin)) return std::unexpected("Can't read standard input");
  return text;
}

// The name "-" means standard input. Any other name is read as a stream under the same size limit,
// and on failure the system error text follows the file name.
std::expected<std::string, std::string> read_profile_text(const std::string& file) {
  if (file == "-") return read_stdin();
  // Pipes too: `apply <(...)` and `apply /dev/stdin` name streams, not regular files.
  auto text = vexa_core::utils::read_stream(file, kMaxProfileBytes);
  if (!text) return std::unexpected("Can't read " + file + ": " + text.error().message());
  return std::move(*text);
}

}  // namespace

// No tally is passed, because the single-device command has no fleet report.
CmdResult cmd_export(OptText device, OptUser user, OptText output) {
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  return export_on(*selected, user, output, nullptr);
}

CmdResult export_on(const sync::Device& device, OptUser user, OptText output, DeviceReport* tally) {
  // Without a user option, user 0 is listed and written into the profile.
  const std::uint16_t user_id = user.value_or(0);
  // Every listing must succeed: a missing one would make installed packages look uninstalled.
  auto all = vexa_core::adb::list_packages(device.serial, PmListFilter::IncludeUninstalled, user_id);
  if (!all) return std::unexpected(all.error());
  auto enabled = vexa_core::adb::list_packages(device.serial, PmListFilter::OnlyEnabled, user_id);
  if (!enabled) return std::unexpected(enabled.error());
  auto disabled = vexa_core::adb::list_packages(device.serial, PmListFilter::OnlyDisabled, user_id);
  if (!disabled) return std::unexpected(disabled.error());
  const std::unordered_set<std::string> enabled_set(enabled->begin(), enabled->end());
  const std::unordered_set<std::string> disabled_set(disabled->begin(), disabled->end());
  std::vector<sync::ProfileEntry> entries;
  std::unordered_set<std::string> seen;
  for (const auto& name : *all) {
    // Enabled packages are left out, and seen drops repeated names, keeping the first. Example:
    // all lists a, b, c, a with a enabled and c disabled, which gives b Uninstalled and c
    // Disabled.
    if (enabled_set.contains(name) || !seen.insert(name).second) continue;
    entries.push_back({name, disabled_set.contains(name) ? PackageState::Disabled : PackageState::Uninstalled, 0});
  }
  // The profile carries the device, the user id and the current UTC time along with the entries.
  const std::string text = sync::format_profile(device, user_id, vexa_core::journal::utc_now(), entries);
  // Printing to standard output leaves the tally untouched.
  if (!output) {
    console::out(text);
    return {};
  }
  // The tally is set before the write, so it holds the entry count even when writing fails.
  if (tally) tally->changed = entries.size();
  if (auto written = vexa_core::utils::write_file_atomic(*output, text); !written)
    return std::unexpected("Can't write the profile: " + written.error());
  console::out("Exported " + std::to_string(entries.size()) + " package(s) of " +
               vexa_core::utils::printable(device.model) + " (" + vexa_core::utils::printable_serial(device.serial) +
               "), user " + std::to_string(user_id) + ", to " + *output + "\n");
  return {};
}

CmdResult fleet_export(const Export& args) {
  std::optional<std::filesystem::path> folder;
  // With all devices, the output option names a folder, which is created before any device is
  // contacted.
  if (args.all_devices) {
    folder = std::filesystem::path(*args.output);
    if (auto made = vexa_core::utils::create_dir_all(*folder); !made)
      return std::unexpected("Can't create " + folder->string() + ": " + made.error().message());
  }
  return run_fleet("export", args.device, args.all_devices, args.json,
                   [&](const sync::Device& device, DeviceReport& report, const std::vector<std::string>& serials) {
                     OptText output = args.output;
                     if (folder) {
                       // File names are built from the whole serial list and picked by this
                       // device's position in it, so each device gets its own file in the folder.
                       const auto names = profile_file_names(serials);
                       const auto at = std::find(serials.begin(), serials.end(), device.serial) - serials.begin();
                       output = (*folder / names[static_cast<std::size_t>(at)]).string();
                     }
                     return export_on(device, args.user, output, &report);
                   });
}

CmdResult fleet_apply(const Apply& args) {
  // The whole profile is read and checked before any device is contacted.
  auto text = read_profile_text(args.file);
  if (!text) return std::unexpected(text.error());
  // Messages name "standard input" instead of "-".
  const std::string shown = args.file == "-" ? std::string("standard input") : args.file;
  auto entries = sync::parse_profile(*text);
  if (!entries) return std::unexpected(shown + ": " + entries.error());
  // Checked once before any device is contacted; each device then opens its own journal in the
  // callback.
  if (!args.dry_run) {
    if (auto opened = open_journal(); !opened) return std::unexpected(opened.error());
  }
  return run_fleet("apply", args.device, args.all_devices, args.json,
                   [&](const sync::Device& device, DeviceReport& report, const std::vector<std::string>&) -> CmdResult {
                     std::optional<vexa_core::journal::Journal> log;
                     if (!args.dry_run) {
                       auto opened = open_journal();
                       if (!opened) return std::unexpected(opened.error());
                       log = std::move(*opened);
                     }
                     return apply_on(device, *entries, shown, args.user, args.dry_run, log ? &*log : nullptr, &report);
                   });
}

CmdResult cmd_apply(std::string file, OptText device, OptUser user, bool dry_run) {
  // The whole profile is read and checked before any device is contacted.
  auto text = read_profile_text(file);
  if (!text) return std::unexpected(text.error());
  const std::string shown = file == "-" ? std::string("standard input") : file;
  auto entries = sync::parse_profile(*text);
  if (!entries) return std::unexpected(shown + ": " + entries.error());
  // The journal is opened before device selection, so a journal that won't open stops the command
  // before any device is contacted.
  std::optional<vexa_core::journal::Journal> log;
  if (!dry_run) {
    auto opened = open_journal();
    if (!opened) return std::unexpected(opened.error());
    log = std::move(*opened);
  }
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  return apply_on(*selected, *entries, shown, user, dry_run, log ? &*log : nullptr, nullptr);
}

CmdResult apply_on(const sync::Device& device, const std::vector<sync::ProfileEntry>& entries, const std::string& shown,
                   OptUser user, bool dry_run, vexa_core::journal::Journal* log, DeviceReport* tally) {
  // Refused before the lists load or anything is printed.
  if (auto refused = sync::unknown_version_refusal(device)) return std::unexpected(*refused);
  const sync::DeviceUser device_user = sync::user_for_id(device, user.value_or(0));
  const auto lists = vexa_core::vexa_lists::load_debloat_lists(false).lists;

  console::out("Applying " + std::to_string(entries.size()) + " package(s) from " + shown + " on: " +
               vexa_core::utils::printable(device.model) + " (" + vexa_core::utils::printable_serial(device.serial) +
               "), user " + std::to_string(device_user.id) + "\n\n");
  if (dry_run) console::out("DRY RUN - No changes will be made\n\n");
  std::vector<TargetItem> items;
  items.reserve(entries.size());
  // Each entry becomes a target with its profile state, and none is marked as having an unknown
  // outcome.
  for (const auto& e : entries) items.push_back({e.package, e.state, false});
  // Tagged "apply" with no batch id; on a dry run log is null, so nothing is journaled.
  sync::ChangeBatch batch(device, device_user, lists, log, {"apply", std::nullopt});
  return run_targets(batch, items, dry_run, tally);
}

}  // namespace vexa_cli
