// The adb command runner: starts adb, waits for it and judges its exit status and output.
#include "core/adb/runner.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/log.hpp"
#include "core/platform/process.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::adb {
namespace {

constexpr auto kSlowAfter = std::chrono::seconds(30);

// There is no time limit on adb (a change can take long), but someone at a terminal is told once
// that it has gone quiet and how to stop waiting.
class SlowNotice {
 public:
  SlowNotice() {
    if (console::err_is_terminal()) thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  }

 private:
  void watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, stop, kSlowAfter, [] { return false; }) || stop.stop_requested()) return;
    console::err("adb has not answered for 30 seconds; still waiting (Ctrl-C stops vexa).\n");
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace

AdbResult result_of(int exit_code, std::string_view out_bytes, std::string_view err_bytes) {
  std::string out(utils::trim_end_white_space(utils::decode_utf8_lossy(out_bytes)));
  if (exit_code == 0) return out;
  if (!out.empty()) return std::unexpected(std::move(out));
  return std::unexpected(std::string(utils::trim_end_white_space(utils::decode_utf8_lossy(err_bytes))));
}

AdbResult AdbCall::run() {
  auto raw = run_raw();
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (raw_) {
    std::string out(utils::trim_ascii_end(raw->out));
    if (raw->exit_code == 0) return out;
    if (!out.empty()) return std::unexpected(std::move(out));
    return std::unexpected(std::string(utils::trim_ascii_end(raw->err)));
  }
  return result_of(raw->exit_code, raw->out, raw->err);
}

std::expected<RawRun, std::string> AdbCall::run_raw() {
  creation_flags_ = kCreateNoWindow;
  if (log::enabled(log::Level::Info)) {
    std::string joined;
    for (const auto& a : args_) {
      if (!joined.empty()) joined += ' ';
      joined += a;
    }
    log::emit(log::Level::Info, log::kAdb, "Ran command: adb " + joined);
  }
  auto output = [&] {
    SlowNotice notice;
    return platform::run_process(program_, args_, creation_flags_);
  }();
  if (!output) {
    VEXA_ERROR(log::kAdb, "ADB: " + output.error());
    return std::unexpected(std::string(kLaunchFailure));
  }
  return RawRun{output->exit_code, std::move(output->out), std::move(output->err)};
}

}  // namespace vexa_core::adb
