// Fuzz target of the command line and the session's word splitting: no exception, no crash, a
// known exit status for every rejected command line.
#include "cli/repl_words.hpp"
#include "cli/run_cli.hpp"
#include "core/utils/console.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa_fuzz::as_text(data, size);
  std::vector<std::string> args;
  for (auto field : vexa_fuzz::fields(text)) args.emplace_back(field);
  if (text.empty()) args.clear();

  std::string out, err;
  vexa_core::console::capture(&out, &err);
  try {
    const auto parsed = vexa_cli::parse_command_line(args);
    if (const int* status = std::get_if<int>(&parsed))
      vexa_fuzz::check(*status == 0 || *status == 2, "an exit status other than 0 or 2", text);
  } catch (...) {
    vexa_fuzz::fail("the command line threw", text);
  }
  vexa_core::console::capture(nullptr, nullptr);

  for (const auto& word : vexa_cli::split_words(text))
    vexa_fuzz::check(!word.empty(), "an empty word in a session line", text);
  (void)vexa_cli::parse_state_word(text);
  return 0;
}
