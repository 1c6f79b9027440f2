// Fuzz target of splitting a batch script's answer per line: device texts can never pass for a
// marker, shift an answer to another line or make a cut answer look whole.
#include "core/sync/script.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = vexa_fuzz::fields(vexa_fuzz::as_text(data, size));
  if (parts.empty()) return 0;
  static const std::string token = sync::new_script_token();

  // Any answer at all: never more lines marked than there are, and none without the token.
  const std::string_view raw_out = parts[0];
  const std::string_view raw_err = parts.size() > 1 ? parts[1] : std::string_view{};
  const auto any = sync::split_answer(raw_out, raw_err, token, 3);
  vexa_fuzz::check(any.size() == 3, "not one answer per line", raw_out);
  if (raw_out.find(token) == std::string_view::npos)
    for (const auto& a : any) vexa_fuzz::check(!a.marked, "a line marked without the run's token", raw_out);

  // A device that printed the fields as its lines' outputs (with their statuses), then was cut at
  // some byte: each marked line gets exactly its own answer, and lines after the cut none.
  std::string out, err;
  std::vector<std::size_t> ends;  // where each line's marker ends in `out`
  const std::size_t lines = parts.size() / 2;
  for (std::size_t i = 0; i < lines; ++i) {
    const int status = parts[2 * i + 1].empty() ? 0 : static_cast<unsigned char>(parts[2 * i + 1][0]) % 3;
    out.append(parts[2 * i]).append("\n").append(token).append(":").append(std::to_string(status)).append("\n");
    ends.push_back(out.size());
    err.append(parts[2 * i + 1]).append("\n").append(token).append(":e\n");
  }
  const std::size_t cut = size % (out.size() + 1);
  const auto split = sync::split_answer(std::string_view(out).substr(0, cut), err, token, lines);
  for (std::size_t i = 0; i < lines; ++i) {
    const bool whole = ends[i] <= cut;
    vexa_fuzz::check(split[i].marked == whole, "a line marked although its marker was cut, or the reverse", out);
    if (!whole) continue;
    const int status = parts[2 * i + 1].empty() ? 0 : static_cast<unsigned char>(parts[2 * i + 1][0]) % 3;
    const auto alone = adb::result_of(status, std::string(parts[2 * i]) + "\n", std::string(parts[2 * i + 1]) + "\n");
    vexa_fuzz::check(split[i].result == alone, "a line got another answer than when run alone", parts[2 * i]);
  }
  return 0;
}
