// One package change from start to end, with its journal records.
#include "core/sync/change.hpp"

#include "core/sync/apply.hpp"
#include "core/sync/cross_user.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

using adb::PackageState;

// Builds the package record the builder and journal use; with no list entry the description stays
// empty and removal and list are both Unlisted.
DevicePackage joined(std::string_view name, PackageState state, const vexa_lists::Package* entry) {
  if (entry == nullptr)
    return {std::string(name), {}, state, vexa_lists::Removal::Unlisted, vexa_lists::ListKind::Unlisted};
  return {std::string(name), entry->description, state, entry->removal, entry->list};
}

std::string first_line(std::string_view text) { return std::string(utils::first_line(text)); }

}  // namespace

std::optional<std::string> unknown_version_refusal(const Device& device) {
  // Only level 0 is refused: any level that was read, however old, passes and leaves the choice of
  // commands to the builder.
  if (device.sdk_level != 0) return std::nullopt;
  return "The Android version of device " + utils::printable_serial(device.serial) +
         " could not be read, so vexa cannot tell which commands it understands; nothing was sent "
         "(reconnect the device and try again)";
}

// apply() recognises this text in the fallback's error by its opening words, so it must keep
// starting with "Can't write the change journal".
std::string journal_refusal(std::string_view reason) {
  return "Can't write the change journal, so nothing was sent to the device: " + std::string(reason);
}

// The device and the lists are held by reference and must outlive the batch; the id is made once
// here, so every record of the batch carries the same one.
ChangeBatch::ChangeBatch(const Device& device, const DeviceUser& user, const vexa_lists::DebloatLists& lists,
                         journal::Journal* journal, BatchInfo info)
    : device_(device),
      user_(user),
      lists_(lists),
      journal_(journal),
      info_(std::move(info)),
      id_(journal::new_batch_id()) {}

std::expected<PlannedChange, std::string> ChangeBatch::plan(std::string_view name, PackageState target,
                                                            AppData data) const {
  // One adb query per package for this user; a package the query does not report gives the "not
  // found" error.
  auto state = adb::package_state(device_.serial, name, user_.id);
  if (!state) return std::unexpected("Package not found on device");
  return planned(name, *state, target, data);
}

PlannedChange ChangeBatch::planned(std::string_view name, PackageState state, PackageState target, AppData data) const {
  const vexa_lists::Package* entry = vexa_lists::find_package(lists_, name);
  PlannedChange change;
  change.package = joined(name, state, entry);
  change.target = target;
  // Unlisted packages are never marked unsafe, since only a list entry rated Unsafe sets it.
  change.unsafe = entry != nullptr && entry->removal == vexa_lists::Removal::Unsafe;
  // A package already in its target gets no lines, so already_there() changes send nothing.
  if (state != target) change.lines = request_builder(change.package, target, user_, device_);
  // The erase follows a disable that is sent, never one that has nothing to send.
  if (data == AppData::Clear && target == PackageState::Disabled && !change.lines.empty()) {
    // For example, on SDK 23 an Enabled package with target Disabled gets "pm disable-user --user
    // 0 p" and "am force-stop --user 0 p", then "pm clear --user 0 p" here, with clears_data set.
    if (auto clear = clear_data_line(change.package, user_, device_)) {
      change.lines.push_back(std::move(*clear));
      change.clears_data = true;
    }
  }
  return change;
}

// Fills what every record shares; callers add step and line for a Before record, or outcome,
// message and after for an After record.
journal::Record ChangeBatch::record(const PlannedChange& change, journal::Phase phase) const {
  journal::Record r;
  r.time = journal::utc_now();
  r.batch = id_;
  r.command = info_.command;
  r.undoes = info_.undoes;
  r.serial = utils::serial_text(device_.serial);  // as text: the journal is JSON
  r.model = device_.model;
  r.user = user_.id;
  r.package = change.package.name;
  r.before = change.package.state;
  r.action = change.target;
  r.phase = phase;
  return r;
}

std::expected<void, std::string> ChangeBatch::run_first_recorded(const PlannedChange& change,
                                                                 const std::vector<std::string>& lines,
                                                                 std::size_t& sent) {
  // With no journal or no lines nothing is recorded and `sent` stays as it was.
  if (journal_ != nullptr && !lines.empty()) {
    journal::Record r = record(change, journal::Phase::Before);
    r.step = "fallback";
    r.line = lines.front();
    // If recording fails, nothing is run and the journal text is returned, which apply() picks out
    // by its prefix.
    if (auto written = journal_->append(r); !written) return std::unexpected(journal_refusal(written.error()));
    ++sent;
  }
  return run_first_command(lines, device_.serial);
}

std::expected<ChangeOutcome, ChangeError> ChangeBatch::apply(const PlannedChange& change, const StepSink& sink) {
  using Kind = ChangeError::Kind;
  if (auto refused = unknown_version_refusal(device_))
    return std::unexpected(ChangeError{Kind::Refused, {}, std::move(*refused)});
  const std::string& name = change.package.name;
  const PackageState target = change.target;
  // finish() writes an outcome only when this is above zero, so a change with nothing recorded
  // leaves no After record.
  std::size_t sent = 0;  // lines recorded as about to be sent for this package
  std::optional<std::string> journal_error;

  // The outcome record; a change that sent nothing has nothing to record.
  auto finish = [&](const char* outcome, std::optional<std::string> message,
                    std::optional<PackageState> after) -> std::expected<void, std::string> {
    if (journal_ == nullptr || sent == 0) return {};
    journal::Record r = record(change, journal::Phase::After);
    r.outcome = outcome;
    r.message = std::move(message);
    r.after = after;
    if (auto written = journal_->append(r); !written)
      return std::unexpected("Can't record the outcome in the change journal: " + written.error());
    return {};
  };
  auto stop = [&](ChangeError error, std::optional<PackageState> after) -> std::expected<ChangeOutcome, ChangeError> {
    // A failed outcome write does not hide the original error: its text is added on a second line.
    if (auto f = finish("failed", first_line(error.message), after); !f) error.message += "\n" + f.error();
    return std::unexpected(std::move(error));
  };

  // Taken before any line runs, so the cross-user check can compare other users' states before and
  // after.
  const auto snapshot = snapshot_other_users(device_.serial, name, user_.id, device_);
  for (const auto& line : change.lines) {
    if (journal_ != nullptr) {
      journal::Record r = record(change, journal::Phase::Before);
      r.step = "change";
      r.line = line;
      // The line is not sent when its Before record cannot be written.
      if (auto written = journal_->append(r); !written)
        return std::unexpected(ChangeError{Kind::Refused, {}, journal_refusal(written.error())});
      ++sent;
    }
    auto outcome = run_action_command(device_.serial, line);
    // The first failing line stops the rest; no state is read, so the outcome has no after.
    if (!outcome) return stop(ChangeError{Kind::LineFailed, line, outcome.error()}, std::nullopt);
    sink({ChangeStep::Kind::Ran, line});
  }
  auto found = adb::package_state(device_.serial, name, user_.id);
  // A missing package is an error only when the target is not Uninstalled.
  if (!found && target != PackageState::Uninstalled)
    return stop(
        ChangeError{
            Kind::Vanished, {}, "Package '" + name + "' was not found on device for user " + std::to_string(user_.id)},
        std::nullopt);
  // A package gone from every listing is as uninstalled as it gets.
  const PackageState reached = found.value_or(PackageState::Uninstalled);
  if (reached != target) {
    sink({ChangeStep::Kind::VerificationFailed, {}, target, reached});
    // Compared with `sent` afterwards to tell whether the fallback recorded, and so sent,
    // anything.
    const std::size_t sent_before_fallback = sent;
    auto fallback =
        apply_fallback(change.package, target, reached, user_, device_, [&](const std::vector<std::string>& lines) {
          auto r = run_first_recorded(change, lines, sent);
          // The journal error is kept aside because apply_fallback's own result may not carry it
          // through.
          if (!r && r.error().starts_with("Can't write the change journal")) journal_error = r.error();
          return r;
        });
    // A journal failure ends the change as Refused; a second failure writing the outcome is
    // ignored.
    if (journal_error) {
      (void)finish("failed", *journal_error, std::nullopt);
      return std::unexpected(ChangeError{Kind::Refused, {}, *journal_error});
    }
    // The journal keeps the state the fallback left, when it sent anything.
    std::optional<PackageState> after = reached;
    // The state is read again only when the fallback recorded a line; with no journal `sent` never
    // grows, so `after` stays the state reached before the fallback.
    if (journal_ != nullptr && sent > sent_before_fallback)
      after = adb::package_state(device_.serial, name, user_.id).value_or(PackageState::Uninstalled);
    // A failed outcome write turns a Failed result into a Refused error.
    if (!fallback) {
      sink({ChangeStep::Kind::NoFallback, {}});
      if (auto f = finish("unchanged", fallback.error(), after); !f)
        return std::unexpected(ChangeError{Kind::Refused, {}, f.error()});
      return ChangeOutcome::Failed;
    }
    sink({ChangeStep::Kind::Fallback, *fallback});
    if (auto f = finish("fallback", *fallback, after); !f)
      return std::unexpected(ChangeError{Kind::Refused, {}, f.error()});
    return ChangeOutcome::Fallback;
  }
  // Looked for only after a verified change, comparing other users against the snapshot taken
  // before the lines ran.
  if (auto notice = detect_cross_user_effects(name, device_.serial, user_.id, target, target, device_, snapshot))
    sink({ChangeStep::Kind::CrossUser, *notice});
  if (auto f = finish("changed", std::nullopt, reached); !f)
    return std::unexpected(ChangeError{Kind::Refused, {}, f.error()});
  return ChangeOutcome::Changed;
}

}  // namespace vexa_core::sync
