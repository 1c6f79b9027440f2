// Fleets: a worker thread per ready device, each with its own adb children, output and journal
// batch; the main thread shows whole device blocks as they finish, live status lines on a terminal,
// and the summary.
#include "cli/fleet.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/sync/discovery.hpp"
#include "core/utils/console.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
namespace sync = vexa_core::sync;

// The state behind one live status line, indexed like the results. Workers write it through
// set_status under the mutex, and the main thread copies it under the same lock. Once `finished`
// is set, the line stops being drawn, because the device's block is printed instead.
struct Status {
  std::string step = "waiting";
  std::size_t done = 0;
  std::size_t total = 0;
  bool finished = false;
};

// The status lines drawn last on standard error, redrawn in place.
class LiveStatus {
 public:
  explicit LiveStatus(bool on) : on_(on) {}
  // Moves the cursor up `drawn_` lines and erases to the end of the screen, so that whatever is
  // written next replaces the old status lines. For example, three drawn lines give ESC[3F ESC[J.
  void clear() {
    if (on_ && drawn_ > 0) console::err("\x1b[" + std::to_string(drawn_) + "F\x1b[J");
    drawn_ = 0;
  }
  // Builds every line first and only then erases and writes, so the screen never shows a
  // half-drawn set. Skipped and finished devices get no line, and `drawn_` records how many lines
  // to erase next time.
  void draw(const std::vector<FleetResult>& results, const std::vector<Status>& status) {
    if (!on_) return;
    std::string text;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < status.size(); ++i) {
      if (results[i].skipped || status[i].finished) continue;
      text += status_line(results[i].serial, status[i].step, status[i].done, status[i].total) + "\x1b[K\n";
      ++lines;
    }
    clear();
    console::err(text);
    drawn_ = lines;
  }

 private:
  bool on_;
  std::size_t drawn_ = 0;
};

// A terminal that calls itself dumb cannot move the cursor, so the live lines are turned off for
// it.
bool dumb_terminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

}  // namespace

CmdResult run_fleet(std::string_view command, const std::optional<std::string>& only, bool all, bool json,
                    const DeviceJob& job) {
  auto listed = sync::list_fleet();
  if (listed.empty()) return std::unexpected(kNoDevices);
  if (only) {
    // The serial may name a device in any adb state; a non-ready one is kept and reported as
    // skipped.
    std::erase_if(listed, [&](const auto& d) { return d.first != *only; });
    if (listed.empty()) return std::unexpected("Device not found");
  } else if (!all) {
    // One device, as the one-device commands choose it: the first ready one.
    auto first = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.second == "device"; });
    listed = {*first};
  }

  std::vector<std::string> serials;
  for (const auto& d : listed) serials.push_back(d.first);
  // `results` and `status` are indexed like `listed`, and each worker writes only to its own
  // index.
  std::vector<FleetResult> results(listed.size());
  std::vector<Status> status(listed.size());
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::size_t> finished;
  std::size_t running = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    results[i].serial = listed[i].first;
    // Devices that are not ready are marked here and never get a worker thread.
    if (listed[i].second != "device") results[i].skipped = skip_reason(listed[i].second);
  }

  // Takes the lock because the main thread copies `status` while workers are still running.
  const auto set_status = [&](std::size_t i, std::string_view step, std::size_t done, std::size_t total) {
    std::lock_guard lock(mutex);
    status[i].step = std::string(step);
    status[i].done = done;
    status[i].total = total;
  };
  const auto work = [&](std::size_t i) {
    FleetResult& r = results[i];
    // Sends this thread's console output into the device's own buffers, so that parallel devices
    // never interleave. The capture is undone before the thread signals that it has finished.
    console::capture_thread(&r.out, &r.err);
    try {
      set_status(i, "discovering", 0, 0);
      r.report.progress = [&, i](const sync::BatchProgress& p) { set_status(i, p.step, p.done, p.total); };
      const sync::Device device = sync::describe_device(r.serial);
      r.model = device.model;
      set_status(i, "working", 0, 0);
      // A failed job or a thrown exception only marks this device, so the other workers carry on.
      if (auto done = job(device, r.report, serials); !done) r.error = done.error();
    } catch (const std::exception& e) {
      r.error = std::string("internal error: ") + e.what();
    }
    console::capture_thread(nullptr, nullptr);
    {
      // Queues the index under the lock, so the main loop cannot miss it between its check and its
      // wait.
      std::lock_guard lock(mutex);
      status[i].finished = true;
      finished.push_back(i);
    }
    wake.notify_one();
  };

  // Skipped devices are printed first, before any worker starts.
  if (!json)
    for (const auto& r : results)
      if (r.skipped) console::out(fleet_block(r));
  console::flush();
  LiveStatus live(!json && console::err_is_terminal() && !dumb_terminal());
  {
    // The jthreads join when this block ends, which is after the loop has collected every worker.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (results[i].skipped) continue;
      ++running;
      workers.emplace_back(work, i);
    }
    std::unique_lock lock(mutex);
    while (running > 0) {
      // Wakes at least every 100 ms, so the live lines keep redrawing even when no device has
      // finished.
      wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return !finished.empty(); });
      std::vector<std::size_t> now(finished.begin(), finished.end());
      finished.clear();
      running -= now.size();
      // Takes a snapshot and then unlocks, so console writes never hold workers back in
      // set_status.
      const std::vector<Status> shown = status;
      lock.unlock();
      // The status lines are erased before new blocks are printed, so the blocks land above the
      // redrawn lines.
      if (!now.empty()) live.clear();
      if (!json) {
        for (std::size_t i : now) console::out(fleet_block(results[i]));
        console::flush();
      }
      live.draw(results, shown);
      lock.lock();
    }
  }
  live.clear();
  console::out(json ? fleet_json(command, results) : fleet_summary(results));
  if (auto failed = fleet_error(results)) return std::unexpected(*failed);
  return {};
}

}  // namespace vexa_cli
