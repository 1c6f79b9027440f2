// Benchmark of the debloat list parser on a generated list shaped like the real one (~1.6 MB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/embedded.hpp"
#include "core/vexa_lists/parser.hpp"

namespace {

// A fixed pseudo-random sequence, so that every run parses the same text.
class Random {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t state_ = 0x5EED;
};

// About 5,400 records with CRLF line breaks, the mix of lists and ratings of the real list, a few
// duplicate names, unknown members and non-empty arrays, and descriptions of 0 to ~1,000 bytes.
std::string generate_list() {
  static const char* const kWords[] = {"system", "service", "app",    "provider", "the",     "of",
                                       "for",    "and",     "google", "vendor",   "android", "framework",
                                       "update", "sync",    "backup", "camera",   "photo",   "keyboard"};
  static const char* const kLists[] = {"Oem", "Oem", "Oem", "Oem", "Oem", "Oem",  "Oem",  "Oem",  "Oem",     "Oem",
                                       "Oem", "Oem", "Oem", "Oem", "Oem", "Misc", "Misc", "Aosp", "Carrier", "Google"};
  static const char* const kRemovals[] = {"Recommended", "Recommended", "Recommended", "Recommended", "Recommended",
                                          "Advanced",    "Advanced",    "Expert",      "Expert",      "Unsafe"};
  Random rnd;
  std::string text = "{\r\n";
  const int records = 5402;
  for (int i = 0; i < records; ++i) {
    // Three names come twice, as in the real list.
    int id = i < records - 3 ? i : i - 1000;
    std::string name =
        std::string("com.") + kWords[id % 18] + "." + kWords[(id / 18) % 18] + ".pkg" + std::to_string(id);
    std::string description;
    int words = static_cast<int>(rnd.below(100) < 2 ? 0 : rnd.below(rnd.below(10) == 0 ? 120 : 36));
    for (int w = 0; w < words; ++w) {
      if (w > 0) description += rnd.below(12) == 0 ? "\\n" : " ";
      description += kWords[rnd.below(18)];
    }
    text += "  \"" + name + "\": {\r\n";
    text += std::string("    \"list\": \"") + kLists[rnd.below(20)] + "\",\r\n";
    text += "    \"description\": \"" + description + "\",\r\n";
    text += rnd.below(120) == 0 ? "    \"dependencies\": [\"com.android.one\", \"com.android.two\"],\r\n"
                                : "    \"dependencies\": [],\r\n";
    text += rnd.below(200) == 0 ? "    \"neededBy\": [\"com.android.three\"],\r\n" : "    \"neededBy\": [],\r\n";
    text += "    \"labels\": [],\r\n";
    if (rnd.below(100) == 0) text += "    \"suggestions\": \"com.other.app\",\r\n";
    text += std::string("    \"removal\": \"") + kRemovals[rnd.below(10)] + "\"\r\n";
    text += i + 1 < records ? "  },\r\n" : "  }\r\n";
  }
  text += "}\r\n";
  return text;
}

// Parse and map building; the map is freed outside the timed part unless `count_free` is set.
// `in_place`: the text is followed by padding and read where it lies, as the loader reads files.
void parse(benchmark::State& state, std::string_view text, bool count_free, bool in_place = false) {
  std::size_t entries = 0;
  for (auto _ : state) {
    auto lists = in_place ? vexa_core::vexa_lists::parse_debloat_lists_in_place(text)
                          : vexa_core::vexa_lists::parse_debloat_lists(text);
    if (!lists) {
      state.SkipWithError(lists.error().c_str());
      return;
    }
    entries = lists->size();
    benchmark::DoNotOptimize(lists);
    if (!count_free) state.PauseTiming();
    lists = {};
    if (!count_free) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["entries"] = static_cast<double>(entries);
}

const std::string& generated() {
  static const std::string text = generate_list();
  return text;
}

void BM_ParseGeneratedList(benchmark::State& state) { parse(state, generated(), false); }
BENCHMARK(BM_ParseGeneratedList)->Unit(benchmark::kMicrosecond);

void BM_ParseGeneratedListAndFree(benchmark::State& state) { parse(state, generated(), true); }
BENCHMARK(BM_ParseGeneratedListAndFree)->Unit(benchmark::kMicrosecond);

void BM_ParseGeneratedListInPlace(benchmark::State& state) {
  static const std::string padded = generated() + std::string(vexa_core::vexa_lists::kParsePadding, '\0');
  parse(state, std::string_view(padded).substr(0, generated().size()), false, true);
}
BENCHMARK(BM_ParseGeneratedListInPlace)->Unit(benchmark::kMicrosecond);

void BM_ParseBuiltInList(benchmark::State& state) { parse(state, vexa_core::embedded::builtin_lists(), false); }
BENCHMARK(BM_ParseBuiltInList)->Unit(benchmark::kMicrosecond);

}  // namespace
