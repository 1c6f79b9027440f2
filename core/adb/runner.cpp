// The adb command runner: starts adb, waits for it and judges its exit status and output.
#include "core/adb/runner.hpp"

#include "core/log.hpp"
#include "core/platform/process.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::adb {

AdbResult AdbCall::run() {
  creation_flags_ = kCreateNoWindow;
  if (log::enabled(log::Level::Info)) {
    std::string joined;
    for (const auto& a : args_) {
      if (!joined.empty()) joined += ' ';
      joined += a;
    }
    log::emit(log::Level::Info, log::kAdb, "Ran command: adb " + joined);
  }
  auto output = platform::run_process(program_, args_, creation_flags_);
  if (!output) {
    VEXA_ERROR(log::kAdb, "ADB: " + output.error());
    return std::unexpected(std::string(kLaunchFailure));
  }
  std::string out(utils::trim_end_white_space(utils::decode_utf8_lossy(output->out)));
  if (output->exit_code == 0) return out;
  if (!out.empty()) return std::unexpected(std::move(out));
  return std::unexpected(std::string(utils::trim_end_white_space(utils::decode_utf8_lossy(output->err))));
}

}  // namespace vexa_core::adb
