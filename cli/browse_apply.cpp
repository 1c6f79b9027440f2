// The picker's batch: the plan sent through the batched change session, each package's ending collected.
#include "cli/browse_apply.hpp"

#include "core/utils/fs.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli::browse {
namespace {

namespace sync = vexa_core::sync;
using Status = ItemResult::Status;

std::string first_line(std::string_view text) {
  return vexa_core::utils::printable(vexa_core::utils::first_line(text));
}

void add_message(ItemResult& result, std::string_view text) {
  if (!result.message.empty()) result.message += "; ";
  result.message += first_line(text);
}

// One package's ending as the result screen shows it.
ItemResult ending(const Target& t, const sync::ItemResult& r) {
  using Kind = sync::ItemResult::Kind;
  ItemResult result{t.package, std::nullopt, t.target, std::nullopt, Status::NotRun, {}};
  if (r.kind == Kind::NotOnDevice) {
    result.status = Status::NotOnDevice;
    return result;
  }
  result.before = r.package.state;
  if (t.outcome_unknown) result.message = "the journal did not say how the change undone ended";
  if (r.kind == Kind::AlreadyThere) {
    result.status = Status::AlreadyThere;
    result.after = t.target;
    return result;
  }
  for (const auto& step : r.steps) {
    using StepKind = sync::ChangeStep::Kind;
    if (step.kind == StepKind::VerificationFailed) result.after = step.got;
    if (step.kind == StepKind::Fallback || step.kind == StepKind::CrossUser || step.kind == StepKind::AlreadyDone)
      add_message(result, step.text);
  }
  if (r.kind == Kind::NotSent) {
    add_message(result, "not sent: the link to the device was lost before its turn");
    return result;
  }
  if (r.kind == Kind::Unknown) {
    result.status = Status::Failed;
    result.after = r.now;
    add_message(result, "outcome unknown: the device's answer did not come back");
    return result;
  }
  if (r.error) {
    result.status = Status::Failed;
    add_message(result, r.error->kind == sync::ChangeError::Kind::LineFailed
                            ? "Failed to execute `" + r.error->line + "`: " + r.error->message
                            : r.error->message);
    return result;
  }
  switch (r.outcome.value_or(sync::ChangeOutcome::Failed)) {
    case sync::ChangeOutcome::Changed:
      result.status = Status::Done;
      result.after = t.target;
      break;
    case sync::ChangeOutcome::Fallback:
      result.status = Status::Fallback;
      break;
    case sync::ChangeOutcome::Failed:
      result.status = Status::Failed;
      if (result.message.empty()) result.message = "no fallback helped";
      break;
  }
  return result;
}

}  // namespace

BatchRun apply_targets(const sync::Device& device, const sync::DeviceUser& user,
                       const vexa_core::vexa_lists::DebloatLists& lists, vexa_core::journal::Journal& journal,
                       sync::BatchInfo info, const std::vector<Target>& targets, const Progress& progress) {
  // An undo holds its device's lock as `vexa undo` does, and settles what it finds in place.
  std::optional<vexa_core::utils::FileLock> lock;
  if (info.undoes) {
    info.record_skips = true;
    lock.emplace(vexa_core::journal::device_lock_path(journal.file(), vexa_core::utils::serial_text(device.serial)));
  }
  sync::ChangeBatch batch(device, user, lists, &journal, std::move(info));
  BatchRun run;
  run.batch = batch.id();
  std::vector<sync::BatchItem> items;
  for (const auto& t : targets) items.push_back({t.package, t.target});
  // The whole batch goes to the device in a few runs: a stop asked for on the way takes effect
  // between them, never inside one.
  const auto results = batch.apply_all(items, false, [&](const sync::BatchProgress& p) {
    if (!progress(p.done, p.total, p.step)) run.interrupted = true;
  });
  for (std::size_t i = 0; i < targets.size(); ++i)
    run.results.push_back(
        i < results.items.size()
            ? ending(targets[i], results.items[i])
            : ItemResult{targets[i].package, std::nullopt, targets[i].target, std::nullopt, Status::NotRun, {}});
  if (results.fatal) run.error = first_line(*results.fatal);
  return run;
}

}  // namespace vexa_cli::browse
