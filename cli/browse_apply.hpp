// The changes the picker sends: a plan of (package, state) brought onto the device as one batch of
// the change journal, with progress reported as it goes and the result of each package returned.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/browse_model.hpp"
#include "core/journal/journal.hpp"
#include "core/sync/change.hpp"

namespace vexa_cli::browse {

struct Target {
  std::string package;
  PackageState target = PackageState::Enabled;
  bool outcome_unknown = false;  // undo: the journal does not say how the change ended
};

struct BatchRun {
  std::string batch;                 // the journal's batch id
  std::vector<ItemResult> results;   // one per target, in order (NotRun after a stop)
  std::optional<std::string> error;  // what stopped the batch (a failed line, the journal)
  bool interrupted = false;          // the caller asked to stop between two packages
};

// Called as the batch goes (packages done, count, the step: "reading", "change", "verifying",
// "fallback"); returning false asks to stop, which the batch notes: what was sent runs to its end.
using Progress = std::function<bool(std::size_t done, std::size_t count, std::string_view step)>;

// Brings each package to its state through the batched change session (ChangeBatch::apply_all),
// recorded in the journal as one batch made by `info`, as `vexa apply` and `vexa undo` do: packages
// not on the device and packages already there are skipped, a package to disable that is
// uninstalled is restored first, a failed line ends its own package only; `error` is what stopped
// the whole batch (the journal unwritable, the device's packages unreadable).
BatchRun apply_targets(const vexa_core::sync::Device& device, const vexa_core::sync::DeviceUser& user,
                       const vexa_core::vexa_lists::DebloatLists& lists, vexa_core::journal::Journal& journal,
                       vexa_core::sync::BatchInfo info, const std::vector<Target>& targets, const Progress& progress);

}  // namespace vexa_cli::browse
