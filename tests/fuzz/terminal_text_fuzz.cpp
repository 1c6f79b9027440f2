// Fuzz target of what the picker reads from a terminal and how it measures text: key decoding in
// any split of the bytes, and display widths (cuts on character boundaries, exact fitting, wrapping).
#include "cli/term_keys.hpp"
#include "core/utils/text.hpp"
#include "core/utils/width.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core::utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = vexa_fuzz::as_text(data, size);

  // The same bytes give the same keys however the reads cut them.
  vexa_cli::term::KeyDecoder whole, split;
  std::vector<vexa_cli::term::Key> a, b;
  whole.feed(raw, a);
  whole.flush(a);
  const std::size_t step = size == 0 ? 1 : 1 + data[0] % 7;
  for (std::size_t i = 0; i < raw.size(); i += step) split.feed(raw.substr(i, step), b);
  split.flush(b);
  vexa_fuzz::check(a == b, "keys depend on how the bytes were read", raw);
  vexa_fuzz::check(!whole.pending() && !split.pending(), "a flush left bytes behind", raw);
  for (const auto& k : a)
    if (k.code == vexa_cli::term::KeyCode::Char)
      vexa_fuzz::check(k.ch >= 0x20 && k.ch != 0x7F && k.ch <= 0x10FFFF && !(k.ch >= 0xD800 && k.ch <= 0xDFFF),
                       "a character key that is not a printable code point", raw);

  const std::string text = printable(raw, true);
  const std::size_t columns = size == 0 ? 0 : data[size - 1] % 100;
  const WidthCut cut = cut_to_width(text, columns);
  vexa_fuzz::check(cut.width <= columns && cut.width == display_width(cut.text), "a cut wider than asked", raw);
  vexa_fuzz::check(is_valid_utf8(cut.text), "a cut that splits a character", raw);
  const std::string fitted = fit_width(text, columns);
  vexa_fuzz::check(display_width(fitted) == columns, "a fitted text of another width", raw);
  vexa_fuzz::check(is_valid_utf8(fitted), "a fitted text that splits a character", raw);
  for (const auto& line : wrap_to_width(text, columns == 0 ? 1 : columns)) {
    // Only a wide character alone on a line of one column may overflow it.
    const std::size_t w = columns == 0 ? 1 : columns;
    vexa_fuzz::check(display_width(line) <= w || (w == 1 && display_width(line) == 2),
                     "a wrapped line wider than the width", raw);
    vexa_fuzz::check(is_valid_utf8(line), "a wrapped line that splits a character", raw);
  }
  return 0;
}
