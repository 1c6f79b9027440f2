// The picker's batch: the plan sent through ChangeBatch, each package's ending collected.
#include "cli/browse_apply.hpp"

#include "core/utils/text.hpp"

namespace vexa_cli::browse {
namespace {

namespace sync = vexa_core::sync;
using Status = ItemResult::Status;

std::string first_line(std::string_view text) { return vexa_core::utils::printable(text.substr(0, text.find('\n'))); }

// Runs one planned change, noting what its steps said; an error stops the batch.
std::expected<sync::ChangeOutcome, std::string> run_one(sync::ChangeBatch& batch, const sync::PlannedChange& plan,
                                                        ItemResult& result) {
  auto outcome = batch.apply(plan, [&result](const sync::ChangeStep& step) {
    using Kind = sync::ChangeStep::Kind;
    if (step.kind == Kind::VerificationFailed) result.after = step.got;
    if (step.kind == Kind::Fallback || step.kind == Kind::CrossUser) {
      if (!result.message.empty()) result.message += "; ";
      result.message += first_line(step.text);
    }
  });
  if (outcome) return *outcome;
  const sync::ChangeError& e = outcome.error();
  if (e.kind == sync::ChangeError::Kind::LineFailed)
    return std::unexpected("Failed to execute `" + e.line + "`: " + first_line(e.message));
  return std::unexpected(first_line(e.message));
}

}  // namespace

BatchRun apply_targets(const sync::Device& device, const sync::DeviceUser& user,
                       const vexa_core::vexa_lists::DebloatLists& lists, vexa_core::journal::Journal& journal,
                       sync::BatchInfo info, const std::vector<Target>& targets, const Progress& progress) {
  sync::ChangeBatch batch(device, user, lists, &journal, std::move(info));
  BatchRun run;
  run.batch = batch.id();
  for (const auto& t : targets)
    run.results.push_back({t.package, std::nullopt, t.target, std::nullopt, Status::NotRun, {}});
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!progress(i, targets.size(), targets[i].package)) {
      run.interrupted = true;
      break;
    }
    const Target& t = targets[i];
    ItemResult& result = run.results[i];
    auto plan = batch.plan(t.package, t.target);
    if (!plan) {
      result.status = Status::NotOnDevice;
      continue;
    }
    result.before = plan->package.state;
    if (t.outcome_unknown) result.message = "the journal did not say how the change undone ended";
    if (plan->already_there()) {
      result.status = Status::AlreadyThere;
      result.after = t.target;
      continue;
    }
    // A package is disabled for a user it is installed for: an uninstalled one is restored first.
    if (t.target == PackageState::Disabled && plan->package.state == PackageState::Uninstalled) {
      auto restore = batch.plan(t.package, PackageState::Enabled);
      std::expected<sync::ChangeOutcome, std::string> restored =
          restore ? run_one(batch, *restore, result) : std::unexpected(restore.error());
      if (!restored) {
        result.status = Status::Failed;
        result.message = restored.error();
        run.error = restored.error();
        break;
      }
      auto again = batch.plan(t.package, t.target);
      if (!again) {
        result.status = Status::Failed;
        result.message = again.error();
        run.error = again.error();
        break;
      }
      plan = std::move(again);
      if (plan->already_there()) {
        result.status = Status::Done;
        result.after = t.target;
        continue;
      }
    }
    auto outcome = run_one(batch, *plan, result);
    if (!outcome) {
      result.status = Status::Failed;
      result.message = outcome.error();
      run.error = outcome.error();
      break;
    }
    switch (*outcome) {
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
  }
  return run;
}

}  // namespace vexa_cli::browse
