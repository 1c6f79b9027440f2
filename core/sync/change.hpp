// One package change from start to end: state lookup, command lines, running, verification,
// fallback, cross-user notice and the change journal. Used by every command that changes packages.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/journal/journal.hpp"
#include "core/sync/builder.hpp"
#include "core/sync/discovery.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_core::sync {

// The refusal for a device whose Android version could not be read (SDK level 0): the command
// lines depend on it, and guessing sends commands of the wrong Android version. Nothing when known.
std::optional<std::string> unknown_version_refusal(const Device& device);

// What a disable does with the app's data: kept, unless the user asked for it to be erased.
enum class AppData { Keep, Clear };

// One package, looked up and planned, not yet changed.
struct PlannedChange {
  DevicePackage package;  // name, list data and the current state
  adb::PackageState target = adb::PackageState::Enabled;
  bool unsafe = false;  // the list rates it Unsafe
  std::vector<std::string> lines;
  bool clears_data = false;  // the lines end with the one that erases the app's data
  bool already_there() const { return package.state == target; }
};

// A step of a change as it happens, for the caller to show.
struct ChangeStep {
  enum class Kind {
    Ran,                 // a command line succeeded (text: the line)
    VerificationFailed,  // the state found is not the wanted one (expected, got)
    Fallback,            // the fallback did something instead (text: what)
    NoFallback,          // no fallback helped
    CrossUser,           // other users were affected (text: the notice)
    AlreadyDone,         // a line failed, yet the package is in the wanted state (text: the answer)
  };
  Kind kind;
  std::string text;
  adb::PackageState expected = adb::PackageState::All;
  adb::PackageState got = adb::PackageState::All;
};
using StepSink = std::function<void(const ChangeStep&)>;

// How a change ended when no error stopped it.
enum class ChangeOutcome {
  Changed,   // the wanted state was verified
  Fallback,  // it was not, and the fallback action ran
  Failed,    // it was not, and no fallback helped
};

// Why a change stopped.
struct ChangeError {
  enum class Kind {
    LineFailed,  // a command line failed (line, message)
    Vanished,    // the package was gone afterwards, for a change other than an uninstall (message)
    Refused,     // the journal could not be written, or the device's version is unknown (message)
  };
  Kind kind;
  std::string line;
  std::string message;
};

// Who started a batch of changes, as the journal records it.
struct BatchInfo {
  std::string command;                // uninstall, enable, disable, undo or apply
  std::optional<std::string> undoes;  // the batch an undo reverts
  // A package found already in its state (or gone) gets an outcome record too, so that an undo that
  // had nothing to send still settles its batch.
  bool record_skips = false;
};

// One package to bring to a state in a batch.
struct BatchItem {
  std::string package;
  adb::PackageState target = adb::PackageState::Enabled;
};

// How one package of a batch ended, with every step it took, once the whole batch is known.
struct ItemResult {
  enum class Kind {
    NotOnDevice,   // not among the user's system packages
    AlreadyThere,  // nothing to do
    Planned,       // a dry run: `lines` would be sent
    Done,          // sent and judged: `outcome`, or `error`
    Unknown,       // a line was sent and its answer never came back (`now`: the state read afterwards)
    NotSent,       // the link was lost before this package's lines were sent
  };
  Kind kind = Kind::NotOnDevice;
  DevicePackage package;  // with the state found first
  bool unsafe = false;
  std::vector<std::string> lines;  // dry run
  std::vector<ChangeStep> steps;
  std::optional<ChangeOutcome> outcome;
  std::optional<ChangeError> error;
  std::optional<adb::PackageState> now;
};

// A batch's results in the order of its items; `fatal` when it had to stop (the journal could not
// be written, or the device's states could not be read first): the items after that are left out.
struct BatchResults {
  std::vector<ItemResult> items;
  std::optional<std::string> fatal;
};

// Where a batch is, for a progress display: the step, and packages done of the total.
struct BatchProgress {
  std::string_view step;
  std::size_t done = 0;
  std::size_t total = 0;
};
using ProgressSink = std::function<void(const BatchProgress&)>;

// The changes of one command (or one session command) on one device for one user. With a journal,
// every device command line is recorded before it is sent, and every package change once it is
// judged; with none (dry runs), nothing is recorded.
class ChangeBatch {
 public:
  ChangeBatch(const Device& device, const DeviceUser& user, const vexa_lists::DebloatLists& lists,
              journal::Journal* journal, BatchInfo info);

  // Looks the package's state up for the user and builds its command lines. The error is
  // "Package not found on device" when the package is not among the user's system packages.
  // With AppData::Clear, a disable that sends anything also erases the app's data (last line).
  std::expected<PlannedChange, std::string> plan(std::string_view name, adb::PackageState target,
                                                 AppData data = AppData::Keep) const;

  // Runs the planned lines, verifies, tries the fallback and looks for effects on other users,
  // reporting each step to `sink` as it happens.
  std::expected<ChangeOutcome, ChangeError> apply(const PlannedChange& change, const StepSink& sink);

  // Every item through the same steps as apply(), scheduled for few adb runs: the states of every
  // user read once, all action lines of the batch sent as one script (split only where a device
  // shell needs it), the states read once to verify, the fallbacks sent as further scripts and
  // verified the same way. Only builder lines enter a script; each one's answer is told apart by a
  // per-run random marker. A dry run reads the states once and plans.
  BatchResults apply_all(const std::vector<BatchItem>& items, bool dry_run, const ProgressSink& progress = {});

  const std::string& id() const { return id_; }

 private:
  journal::Record record(const PlannedChange& change, journal::Phase phase) const;
  PlannedChange planned(std::string_view name, adb::PackageState state, adb::PackageState target,
                        AppData data = AppData::Keep) const;
  std::expected<void, std::string> run_first_recorded(const PlannedChange& change,
                                                      const std::vector<std::string>& lines, std::size_t& sent);

  const Device& device_;
  DeviceUser user_;
  const vexa_lists::DebloatLists& lists_;
  journal::Journal* journal_;
  BatchInfo info_;
  std::string id_;
};

// The text of a refused change when the journal cannot be written.
std::string journal_refusal(std::string_view reason);

}  // namespace vexa_core::sync
