// Platform interface for running a child process with captured output streams.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vexa_core::platform {

struct ProcessOutput {
  int exit_code = 0;  // the child's exit status; 128 + signal number when it was killed by a signal
  std::string out;
  std::string err;
};

// Starts `program` (looked up on the executable search path) with `args`, empty standard input and
// both output streams captured; waits for it. The error is the operating system's launch error text.
// `creation_flags` are the Windows process-creation flags (ignored elsewhere).
std::expected<ProcessOutput, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                      std::uint32_t creation_flags);

}  // namespace vexa_core::platform
