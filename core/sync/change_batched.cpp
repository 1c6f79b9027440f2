// The batched schedule of the change path: every package of a batch planned, recorded, sent, judged,
// verified, fallen back and recorded with the same pieces as one change, in a few adb runs.
#include <algorithm>

#include "core/journal/batches.hpp"
#include "core/sync/apply.hpp"
#include "core/sync/change.hpp"
#include "core/sync/cross_user.hpp"
#include "core/sync/judge.hpp"
#include "core/sync/script.hpp"
#include "core/sync/states.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

using adb::PackageState;

std::string first_line(std::string_view text) { return std::string(utils::first_line(text)); }

// One change of one item on its way through the batch.
struct Work {
  Work(std::size_t i, PlannedChange c) : item(i), change(std::move(c)) {}
  std::size_t item = 0;
  PlannedChange change;
  UserStates snapshot;    // the other users' states before the change
  std::size_t sent = 0;   // lines recorded as about to be sent
  bool unknown = false;   // a line was sent and its answer did not come back
  bool not_sent = false;  // the link was lost before its lines went out
  std::optional<ChangeError> error;
  std::optional<ChangeOutcome> outcome;
  // The fallback, when the wanted state was not reached.
  PackageState reached = PackageState::Uninstalled;
  FallbackPlan fallback;
  bool in_fallback = false;
  std::size_t fallback_step = 0;  // the next step to send
  bool fallback_sent = false;
  std::optional<std::string> fallback_failed;
};

}  // namespace

BatchResults ChangeBatch::apply_all(const std::vector<BatchItem>& items, bool dry_run, const ProgressSink& progress) {
  BatchResults out;
  out.items.resize(items.size());
  std::size_t done = 0;
  const auto tell = [&](std::string_view step) {
    if (progress) progress({step, done, items.size()});
  };
  if (!dry_run) {
    if (auto refused = unknown_version_refusal(device_)) {
      out.fatal = std::move(*refused);
      out.items.clear();
      return out;
    }
  }

  tell("reading");
  auto states = read_device_states(device_, user_.id);
  if (!states) {
    out.fatal = "Can't read the packages of device " + device_.serial + ": " + states.error();
    out.items.clear();
    return out;
  }

  bool fresh = true;  // the last read of the states succeeded
  std::vector<Work> work;
  std::vector<std::optional<PackageState>> then(items.size());  // a second change after the first
  for (std::size_t i = 0; i < items.size(); ++i) {
    ItemResult& r = out.items[i];
    const auto& [name, target] = items[i];
    auto state = states->state(user_.id, name);
    if (!state) {
      r.kind = ItemResult::Kind::NotOnDevice;
      r.package.name = name;
      ++done;
      continue;
    }
    PlannedChange first = planned(name, *state, target);
    r.package = first.package;
    r.unsafe = first.unsafe;
    if (first.already_there()) {
      r.kind = ItemResult::Kind::AlreadyThere;
      ++done;
      continue;
    }
    // A package is disabled for a user it is installed for: an uninstalled one is restored first.
    const bool restore_first = target == PackageState::Disabled && *state == PackageState::Uninstalled;
    if (dry_run) {
      r.kind = ItemResult::Kind::Planned;
      if (restore_first) r.lines = planned(name, *state, PackageState::Enabled).lines;
      r.lines.insert(r.lines.end(), first.lines.begin(), first.lines.end());
      continue;
    }
    r.kind = ItemResult::Kind::Done;
    if (restore_first) {
      work.emplace_back(i, planned(name, *state, PackageState::Enabled));
      then[i] = target;
    } else {
      work.emplace_back(i, std::move(first));
    }
  }
  if (dry_run) return out;
  if (info_.record_skips && journal_ != nullptr) {
    std::vector<journal::Record> skips;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ItemResult& r = out.items[i];
      const bool gone = r.kind == ItemResult::Kind::NotOnDevice;
      if (!gone && r.kind != ItemResult::Kind::AlreadyThere) continue;
      PlannedChange change;
      change.package = r.package;
      change.target = items[i].target;
      journal::Record rec = record(change, journal::Phase::After);
      if (gone) rec.before.reset();
      rec.outcome = std::string(journal::kSkipped);
      rec.message = gone ? "not on the device" : "already " + std::string(adb::display_text(items[i].target));
      if (!gone) rec.after = items[i].target;
      skips.push_back(std::move(rec));
    }
    if (auto written = journal_->append_all(skips); !written) {
      out.fatal = journal_refusal(written.error());
      return out;
    }
  }

  // Sends groups of lines (one per change) as few scripts as the device's shell allows, each line
  // recorded first. A group not sent (the link was lost before its run) gets no answers; the result
  // is nothing when the journal could not be written.
  const auto send = [&](const std::vector<std::size_t>& owners, const std::vector<std::vector<std::string>>& groups,
                        const char* step) -> std::optional<std::vector<std::vector<LineAnswer>>> {
    std::vector<std::vector<LineAnswer>> answers(groups.size());
    const auto starts = split_runs(groups, script_limit(device_.sdk_level));
    bool lost = false;
    for (std::size_t run = 0; run < starts.size() && !lost; ++run) {
      const std::size_t from = starts[run];
      const std::size_t to = run + 1 < starts.size() ? starts[run + 1] : groups.size();
      std::vector<std::string> lines;
      std::vector<std::size_t> line_group;
      std::vector<journal::Record> records;
      for (std::size_t g = from; g < to; ++g) {
        // Only the builder's lines ever reach the device: a group with any other line is refused whole.
        std::optional<std::string> refused;
        for (const auto& line : groups[g])
          if (!refused) refused = action_line_refusal(line);
        if (refused) {
          for (std::size_t k = 0; k < groups[g].size(); ++k) answers[g].push_back({true, std::unexpected(*refused)});
          continue;
        }
        Work& w = work[owners[g]];
        for (const auto& line : groups[g]) {
          lines.push_back(line);
          line_group.push_back(g);
          journal::Record r = record(w.change, journal::Phase::Before);
          r.step = step;
          r.line = line;
          records.push_back(std::move(r));
          ++w.sent;
        }
      }
      if (lines.empty()) continue;
      if (journal_ != nullptr) {
        if (auto written = journal_->append_all(records); !written) {
          out.fatal = journal_refusal(written.error());
          return std::nullopt;
        }
      }
      tell(step);
      const std::string token = new_script_token();
      auto raw = adb::AdbCall::create().for_device(device_.serial).arg(build_script(lines, token)).run_raw();
      auto split = raw ? split_answer(raw->out, raw->err, token, lines.size()) : std::vector<LineAnswer>(lines.size());
      for (std::size_t k = 0; k < lines.size(); ++k) {
        answers[line_group[k]].push_back(std::move(split[k]));
        lost = lost || !answers[line_group[k]].back().marked;
      }
      done += to - from;
    }
    return answers;
  };

  // The outcome record of a change; a change that sent nothing has nothing to record.
  std::vector<journal::Record> outcomes;
  const auto finish = [&](const Work& w, const char* outcome, std::optional<std::string> message,
                          std::optional<PackageState> after) {
    if (journal_ == nullptr || w.sent == 0) return;
    journal::Record r = record(w.change, journal::Phase::After);
    r.outcome = outcome;
    r.message = std::move(message);
    r.after = after;
    outcomes.push_back(std::move(r));
  };
  const auto step = [&](const Work& w, ChangeStep s) { out.items[w.item].steps.push_back(std::move(s)); };

  while (!work.empty()) {
    done = 0;
    // 1. Every change's lines in one script.
    std::vector<std::size_t> owners;
    std::vector<std::vector<std::string>> groups;
    for (std::size_t k = 0; k < work.size(); ++k) {
      Work& w = work[k];
      w.snapshot = states->others(device_, user_.id, w.change.package.name);
      owners.push_back(k);
      groups.push_back(w.change.lines);
    }
    auto answers = send(owners, groups, "change");
    if (!answers) return out;
    for (std::size_t k = 0; k < work.size(); ++k) {
      Work& w = work[k];
      const auto& a = (*answers)[k];
      if (a.size() < w.change.lines.size()) {
        w.not_sent = true;
        continue;
      }
      for (std::size_t j = 0; j < a.size(); ++j) {
        const std::string& line = w.change.lines[j];
        if (!a[j].marked) {
          w.unknown = true;
          break;
        }
        auto judged = judge_answer(a[j].result, line);
        if (!judged) {
          w.error = ChangeError{ChangeError::Kind::LineFailed, line, judged.error()};
          break;
        }
        step(w, {ChangeStep::Kind::Ran, line});
      }
    }

    // 2. The states read once to verify every change.
    tell("verifying");
    auto after = read_device_states(device_, user_.id);
    const bool verified = after.has_value();
    fresh = verified;
    if (verified) states = std::move(after);
    for (Work& w : work) {
      if (w.not_sent || w.unknown) continue;
      const std::string& name = w.change.package.name;
      const PackageState target = w.change.target;
      if (w.error) {
        // Another run may have made the change already: the state is what counts.
        if (verified && states->state(user_.id, name) == target) {
          step(w, {ChangeStep::Kind::AlreadyDone, first_line(w.error->message), target, target});
          finish(w, "changed", first_line(w.error->message), target);
          w.error.reset();
          w.outcome = ChangeOutcome::Changed;
        } else {
          finish(w, "failed", first_line(w.error->message), std::nullopt);
        }
        continue;
      }
      // Nothing is reported as done that was not verified.
      if (!verified) {
        w.unknown = true;
        continue;
      }
      auto found = states->state(user_.id, name);
      if (!found && target != PackageState::Uninstalled) {
        w.error = ChangeError{ChangeError::Kind::Vanished,
                              {},
                              "Package '" + name + "' was not found on device for user " + std::to_string(user_.id)};
        finish(w, "failed", first_line(w.error->message), std::nullopt);
        continue;
      }
      // A package gone from every listing is as uninstalled as it gets.
      const PackageState reached = found.value_or(PackageState::Uninstalled);
      if (reached != target) {
        step(w, {ChangeStep::Kind::VerificationFailed, {}, target, reached});
        w.reached = reached;
        w.fallback = plan_fallback(w.change.package, target, reached, user_, device_);
        if (w.fallback.none) {
          step(w, {ChangeStep::Kind::NoFallback, {}});
          finish(w, "unchanged", *w.fallback.none, reached);
          w.outcome = ChangeOutcome::Failed;
        } else {
          w.in_fallback = true;
        }
        continue;
      }
      if (device_.users.size() >= 2) {
        if (auto notice =
                cross_user_notice(target, user_.id, w.snapshot, states->present_on_others(device_, user_.id, name)))
          step(w, {ChangeStep::Kind::CrossUser, *notice});
      }
      finish(w, "changed", std::nullopt, reached);
      w.outcome = ChangeOutcome::Changed;
    }

    // 3. The fallbacks, a step at a time for all of them, each step one script.
    bool any_fallback_sent = false;
    while (true) {
      owners.clear();
      groups.clear();
      for (std::size_t k = 0; k < work.size(); ++k) {
        Work& w = work[k];
        if (!w.in_fallback || w.fallback_failed || w.unknown || w.fallback_step >= w.fallback.steps.size()) continue;
        const FallbackStep& s = w.fallback.steps[w.fallback_step];
        if (s.lines.empty()) {
          w.fallback_failed = fallback_failure(s, "No command available");
          continue;
        }
        owners.push_back(k);
        groups.push_back({s.lines.front()});
      }
      if (groups.empty()) break;
      auto fallback_answers = send(owners, groups, "fallback");
      if (!fallback_answers) return out;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        Work& w = work[owners[g]];
        const auto& a = (*fallback_answers)[g];
        const FallbackStep& s = w.fallback.steps[w.fallback_step];
        if (a.empty()) {
          w.fallback_failed = fallback_failure(s, "the link to the device was lost before it was sent");
          continue;
        }
        w.fallback_sent = any_fallback_sent = true;
        if (!a.front().marked) {
          w.unknown = true;
        } else if (!a.front().result) {
          // Only the exit status counts here, as for a fallback sent alone.
          w.fallback_failed = fallback_failure(s, a.front().result.error());
        } else {
          ++w.fallback_step;
        }
      }
    }
    std::optional<DeviceStates> again;
    if (any_fallback_sent) {
      tell("verifying");
      if (auto read = read_device_states(device_, user_.id)) {
        again = std::move(*read);
        states = *again;
      }
      fresh = again.has_value();
    }
    for (Work& w : work) {
      if (!w.in_fallback || w.unknown) continue;
      const std::string& name = w.change.package.name;
      // The journal keeps the state the fallback left, when it sent anything.
      std::optional<PackageState> left = w.reached;
      if (w.fallback_sent) {
        if (!again) {
          w.unknown = true;
          continue;
        }
        left = again->state(user_.id, name).value_or(PackageState::Uninstalled);
      }
      if (!w.fallback_failed && w.fallback.must_be_gone && *left != PackageState::Uninstalled)
        w.fallback_failed = std::string(kStillThere);
      if (w.fallback_failed) {
        step(w, {ChangeStep::Kind::NoFallback, {}});
        finish(w, "unchanged", *w.fallback_failed, left);
        w.outcome = ChangeOutcome::Failed;
      } else {
        step(w, {ChangeStep::Kind::Fallback, w.fallback.done});
        finish(w, "fallback", w.fallback.done, left);
        w.outcome = ChangeOutcome::Fallback;
      }
    }

    // 4. The outcomes, in one write.
    if (journal_ != nullptr && !outcomes.empty()) {
      if (auto written = journal_->append_all(outcomes); !written) {
        out.fatal = "Can't record the outcome in the change journal: " + written.error();
        return out;
      }
    }
    outcomes.clear();

    // 5. Each item's result, and the second change of those that have one.
    std::vector<Work> next;
    for (Work& w : work) {
      ItemResult& r = out.items[w.item];
      const std::string& name = w.change.package.name;
      if (w.not_sent) {
        r.kind = ItemResult::Kind::NotSent;
        continue;
      }
      if (w.unknown) {
        r.kind = ItemResult::Kind::Unknown;
        if (fresh) r.now = states->state(user_.id, name);
        continue;
      }
      if (w.error) {
        r.error = std::move(w.error);
        continue;
      }
      r.outcome = w.outcome;
      if (!then[w.item]) continue;
      const PackageState target = *then[w.item];
      then[w.item].reset();
      auto state = states->state(user_.id, name);
      if (!state) {
        r.error = ChangeError{ChangeError::Kind::Vanished, {}, "Package not found on device"};
        continue;
      }
      PlannedChange second = planned(name, *state, target);
      if (second.already_there()) {
        r.outcome = ChangeOutcome::Changed;
        continue;
      }
      next.emplace_back(w.item, std::move(second));
    }
    work = std::move(next);
  }
  done = items.size();
  tell("done");
  return out;
}

}  // namespace vexa_core::sync
