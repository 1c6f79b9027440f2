// Text helpers: UTF-8 decoding, white-space trimming, case-insensitive search and short descriptions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa_core::utils {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space trimming (valid UTF-8 expected).
// The text up to its first line feed (the whole text when it has none): a message's headline.
std::string_view first_line(std::string_view text);

std::string_view trim_end_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// ASCII white space: space, tab, line feed, form feed, carriage return.
std::string_view trim_ascii_start(std::string_view text);
std::string_view trim_ascii_end(std::string_view text);
std::string_view trim_ascii(std::string_view text);

// Unicode default lower-case mapping, including the final-sigma and dotted-capital-I rules.
std::string to_lower(std::string_view text);
void to_lower_into(std::string_view text, std::string& out);

// True when the lowered name, or else the lowered description, contains the lowered search text.
bool matches_search(std::string_view name, std::string_view search, std::optional<std::string_view> description);

// The same with a search text already lowered by to_lower (lower it once for many packages).
bool matches_lowered_search(std::string_view name, std::string_view lowered_search,
                            std::optional<std::string_view> description);

// First line of the description without trailing white space, cut to `max_len` bytes with "..."
// (the cut moves back to a character boundary so that no character is split).
std::string short_description(std::string_view description, std::size_t max_len);

// Splits at line feeds; a carriage return before the line feed belongs to the line break.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (!line.empty()) f(line);
      break;
    }
    f(line);
    start = nl + 1;
  }
}

// Parses a decimal number within [0, max], with one optional leading '+'.
std::optional<unsigned long> parse_decimal(std::string_view text, unsigned long max);

// Text from a device or a list file made safe to print on a terminal: every control character
// (C0 but tab, DEL, C1) and every invalid UTF-8 sequence becomes U+FFFD, so that no escape
// sequence reaches the terminal and the reader still sees that something was there. With
// `keep_line_breaks`, line feeds stay (a carriage return just before one is dropped).
std::string printable(std::string_view text, bool keep_line_breaks = false);

// A device serial as text: the bytes adb gave, with every byte that is not part of valid UTF-8
// written as \xHH (so "\xFF" for a lone 0xFF); valid text is unchanged. Serials are kept and
// used as bytes; this is how they are shown and recorded, and it names one serial only.
std::string serial_text(std::string_view serial);
// serial_text made safe for a terminal as printable() does.
std::string printable_serial(std::string_view serial);

// The text in double quotes with special characters escaped (for log records).
std::string quote_escaped(std::string_view text);

}  // namespace vexa_core::utils
