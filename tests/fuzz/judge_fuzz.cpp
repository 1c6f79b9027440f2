// Fuzz target of the change-answer judgement and failure explanations.
#include "core/sync/judge.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = vexa_fuzz::fields(vexa_fuzz::as_text(data, size));
  if (parts.size() < 3) return 0;
  const std::string package(parts[0]);
  const std::string command = "pm disable-user --user 0 " + package;
  const std::string answer(parts[1]);
  const bool run_failed = !parts[2].empty() && parts[2][0] % 2 == 1;

  const std::string explained = sync::explain_failure(answer, command);
  vexa_fuzz::check(explained.find(answer) != std::string::npos, "an explanation without the device's words", answer);

  const adb::AdbResult result = run_failed ? adb::AdbResult(std::unexpect, answer) : adb::AdbResult(answer);
  const auto outcome = sync::judge_answer(result, command);
  if (run_failed) {
    vexa_fuzz::check(!outcome, "a failed run judged a success", answer);
    return 0;
  }
  const bool error_words = answer.find("Error") != std::string::npos || answer.find("Failure") != std::string::npos;
  // Without an error word there is nothing to find; with one outside the package name, the
  // answer is a failure.
  if (!error_words) vexa_fuzz::check(outcome.has_value(), "a plain answer judged a failure", answer);
  if (outcome) vexa_fuzz::check(*outcome == answer, "a success that changed the answer", answer);
  // Only whole names are taken out, so an error word can vanish only inside the name itself.
  if (package.find("Error") == std::string::npos && package.find("Failure") == std::string::npos && error_words)
    vexa_fuzz::check(!outcome, "an error word outside the package name judged a success", answer);
  return 0;
}
