// The adb command runner: one adb invocation built, run and turned into a success or failure text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_core::adb {

// Success carries the trimmed standard output; failure the device's or the tool's own words.
using AdbResult = std::expected<std::string, std::string>;

inline constexpr std::string_view kLaunchFailure = "Cannot run ADB, likely not found";
// Windows flag that gives the child no console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// The result of a finished adb run: the trimmed standard output on exit status 0; else the output,
// or standard error when there is none.
AdbResult result_of(int exit_code, std::string_view out, std::string_view err);

// A finished adb run as it was: exit status and both streams, untouched.
struct RawRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

class AdbCall {
 public:
  static AdbCall create() { return AdbCall(); }

  AdbCall& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  // Adds "-s SERIAL" when the serial is non-empty, then "shell".
  AdbCall& for_device(std::string_view serial) {
    if (!serial.empty()) {
      args_.emplace_back("-s");
      args_.emplace_back(serial);
    }
    args_.emplace_back("shell");
    return *this;
  }
  AdbCall& pm() { return arg("pm"); }
  // The output as adb wrote it (only trailing ASCII white space cut), not decoded as UTF-8: for
  // the device listing, whose serials are bytes that later calls must pass back unchanged.
  AdbCall& raw_output() {
    raw_ = true;
    return *this;
  }

  const std::vector<std::string>& args() const { return args_; }
  const std::string& program() const { return program_; }
  std::uint32_t creation_flags() const { return creation_flags_; }

  AdbResult run();
  // The run's streams and status as they came; the error is kLaunchFailure.
  std::expected<RawRun, std::string> run_raw();

 private:
  AdbCall() = default;
  std::string program_ = "adb";
  std::vector<std::string> args_;
  std::uint32_t creation_flags_ = 0;
  bool raw_ = false;
};

}  // namespace vexa_core::adb
