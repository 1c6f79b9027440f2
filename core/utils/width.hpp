// Display width of UTF-8 text on a terminal, and cutting, fitting and wrapping text by that width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_core::utils {

// Columns one code point takes: 0 for combining marks and other zero-width characters, 2 for wide
// (East Asian wide and fullwidth, most emoji), else 1. Control characters count 0: callers show
// text made printable first.
int code_point_width(char32_t cp);

// Columns the text takes; an invalid byte counts as one column (it is shown as U+FFFD).
std::size_t display_width(std::string_view text);

// The longest start of the text that ends on a character boundary and takes at most `columns`;
// zero-width characters that follow the last character kept stay with it.
struct WidthCut {
  std::string_view text;
  std::size_t width = 0;
};
WidthCut cut_to_width(std::string_view text, std::size_t columns);

// The text in exactly `columns` columns: cut with "…" at the end when too wide, else padded with
// spaces. A wide character that would straddle the edge is left out and the gap padded.
std::string fit_width(std::string_view text, std::size_t columns);

// The text as lines of at most `columns` columns, broken at spaces where possible and inside a word
// only when the word alone is too wide; line feeds start new lines. At least one column is assumed.
std::vector<std::string> wrap_to_width(std::string_view text, std::size_t columns);

}  // namespace vexa_core::utils
