// Benchmark of the picker's work per key with 1,000 packages: a cursor step with its frame, a filter
// step, and a search key, each drawn at 80x24 and at 200x60.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/browse_model.hpp"
#include "cli/browse_view.hpp"

namespace {

using namespace vexa_cli;

std::vector<browse::Row> rows() {
  static std::vector<vexa_core::vexa_lists::Package> entries = [] {
    std::vector<vexa_core::vexa_lists::Package> e(5);
    static const std::string text =
        "Preinstalled component that shows offers and collects usage statistics for the maker. Nothing in the "
        "system needs it; removing it also stops its background activity.";
    for (int i = 0; i < 5; ++i) {
      e[i].removal = static_cast<vexa_core::vexa_lists::Removal>(i);
      e[i].list = static_cast<vexa_core::vexa_lists::ListKind>(1 + i);
      e[i].description = std::string_view(text);
    }
    return e;
  }();
  std::vector<browse::Row> out;
  for (int i = 0; i < 1000; ++i)
    out.push_back({"com.vendor" + std::to_string(i % 40) + ".package" + std::to_string(i),
                   i % 4 == 0 ? vexa_core::adb::PackageState::Disabled : vexa_core::adb::PackageState::Enabled,
                   i % 7 == 0 ? nullptr : &entries[static_cast<std::size_t>(i % 5)]});
  return out;
}

void frame(benchmark::State& state, term::Key key, term::Key back) {
  const term::Size size{static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))};
  browse::Model model(rows());
  model.set_page(browse::list_lines(size));
  browse::ViewInfo info{"Google Pixel 7 (SERIAL)", 0, true, "", nullptr};
  bool forth = true;
  for (auto _ : state) {
    model.handle(forth ? key : back);
    forth = !forth;
    model.set_page(browse::list_lines(size));
    benchmark::DoNotOptimize(browse::render(model, size, info));
  }
}

void BM_CursorStep(benchmark::State& state) {
  frame(state, term::key(term::KeyCode::Down), term::key(term::KeyCode::Up));
}
void BM_FilterStep(benchmark::State& state) { frame(state, term::key(U's'), term::key(U's')); }

void BM_SearchKey(benchmark::State& state) {
  const term::Size size{static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))};
  browse::Model model(rows());
  model.handle(term::key(U'/'));
  browse::ViewInfo info{"Google Pixel 7 (SERIAL)", 0, true, "", nullptr};
  bool forth = true;
  for (auto _ : state) {
    model.handle(forth ? term::key(U'o') : term::key(term::KeyCode::Backspace));  // "o" is in every description
    forth = !forth;
    model.set_page(browse::list_lines(size));
    benchmark::DoNotOptimize(browse::render(model, size, info));
  }
}

BENCHMARK(BM_CursorStep)->Args({24, 80})->Args({60, 200});
BENCHMARK(BM_FilterStep)->Args({24, 80})->Args({60, 200});
BENCHMARK(BM_SearchKey)->Args({24, 80})->Args({60, 200});

}  // namespace
