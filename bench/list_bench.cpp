// Benchmark of the package listing's own work: building the state sets and formatting 10,000 lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/list_view.hpp"
#include "core/vexa_lists/parser.hpp"

namespace {

using vexa_core::vexa_lists::DebloatLists;
using vexa_core::vexa_lists::json_name;
using vexa_core::vexa_lists::ListKind;
using vexa_core::vexa_lists::Removal;

struct Fixture {
  std::vector<std::string> names, enabled_names, disabled_names;
  DebloatLists lists;
  Fixture() {
    std::string text = "{";
    for (int i = 0; i < 10000; ++i) {
      std::string name = "com.vendor" + std::to_string(i % 40) + ".package" + std::to_string(i);
      names.push_back(name);
      (i % 4 == 0 ? disabled_names : enabled_names).push_back(name);
      if (i % 2 == 0) {
        text += std::string(text.size() > 1 ? "," : "") + "\"" + name + "\":[\"" +
                std::string(json_name(static_cast<ListKind>(1 + i % 5))) + "\",\"Preinstalled component number " +
                std::to_string(i) +
                " that shows offers and collects usage statistics for the maker.\\nSecond line of text.\",[],[],[],\"" +
                std::string(json_name(static_cast<Removal>(i % 4))) + "\"]";
      }
    }
    lists = vexa_core::vexa_lists::parse_debloat_lists(text + "}").value();
  }
};

void BM_PrintPackageList(benchmark::State& state) {
  static Fixture f;
  vexa_cli::ListFilters filters;
  if (state.range(0) == 1) filters.search = "STATISTICS";
  for (auto _ : state) {
    vexa_cli::NameSet enabled(f.enabled_names.begin(), f.enabled_names.end());
    vexa_cli::NameSet disabled(f.disabled_names.begin(), f.disabled_names.end());
    std::string out;
    out.reserve(f.names.size() * 100);
    auto n = vexa_cli::format_package_lines(f.names, f.lists, enabled, disabled, filters, out);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_PrintPackageList)->Arg(0)->Arg(1)->ArgName("search")->Unit(benchmark::kMillisecond);

}  // namespace
