// Display width of UTF-8 text, from utf8proc's character widths.
#include "core/utils/width.hpp"

#include <utf8proc.h>

namespace vexa_core::utils {
namespace {

// One code point at `pos`: its value (U+FFFD for an invalid byte) and its length in bytes.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

Decoded decode_at(std::string_view s, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

}  // namespace

int code_point_width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    width += static_cast<std::size_t>(code_point_width(d.cp));
    pos += d.len;
  }
  return width;
}

WidthCut cut_to_width(std::string_view text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    const auto w = static_cast<std::size_t>(code_point_width(d.cp));
    if (width + w > columns) break;
    width += w;
    pos += d.len;
  }
  return {text.substr(0, pos), width};
}

std::string fit_width(std::string_view text, std::size_t columns) {
  if (columns == 0) return {};
  std::string out;
  const std::size_t full = display_width(text);
  if (full <= columns) {
    out.assign(text);
    out.append(columns - full, ' ');
    return out;
  }
  const WidthCut cut = cut_to_width(text, columns - 1);
  out.assign(cut.text);
  out += "…";
  out.append(columns - 1 - cut.width, ' ');
  return out;
}

std::vector<std::string> wrap_to_width(std::string_view text, std::size_t columns) {
  if (columns == 0) columns = 1;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string line;
    std::size_t line_width = 0;
    auto flush = [&] {
      lines.push_back(std::move(line));
      line.clear();
      line_width = 0;
    };
    std::size_t p = 0;
    bool any = false;
    while (p < para.size()) {
      if (para[p] == ' ') {
        ++p;
        continue;
      }
      std::size_t end = para.find(' ', p);
      if (end == std::string_view::npos) end = para.size();
      std::string_view word = para.substr(p, end - p);
      p = end;
      std::size_t word_width = display_width(word);
      const std::size_t gap = line_width == 0 ? 0 : 1;
      if (line_width + gap + word_width <= columns) {
        if (gap != 0) line += ' ';
        line.append(word);
        line_width += gap + word_width;
        any = true;
        continue;
      }
      if (line_width > 0) flush();
      // A word wider than a whole line is cut by width.
      while (word_width > columns) {
        WidthCut cut = cut_to_width(word, columns);
        if (cut.text.empty()) cut = {word.substr(0, decode_at(word, 0).len), columns};  // keeps progress
        lines.emplace_back(cut.text);
        word.remove_prefix(cut.text.size());
        word_width = display_width(word);
      }
      line.assign(word);
      line_width = word_width;
      any = true;
    }
    if (any || line_width > 0 || lines.empty() || nl != std::string_view::npos) flush();
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace vexa_core::utils
