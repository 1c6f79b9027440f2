// Fuzz target of the text helpers: decoding, trimming, lower-casing, search, short descriptions,
// printable text and quoting.
#include "core/utils/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core::utils;

namespace {

bool has_control(std::string_view text, bool line_feeds_allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || (line_feeds_allowed && c == '\n')) continue;
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = vexa_fuzz::as_text(data, size);
  const std::string text = decode_utf8_lossy(raw);
  vexa_fuzz::check(is_valid_utf8(text), "decoding left invalid UTF-8", raw);
  if (is_valid_utf8(raw)) vexa_fuzz::check(text == raw, "decoding changed valid UTF-8", raw);

  const auto trimmed = trim_white_space(text);
  vexa_fuzz::check(text.find(trimmed) != std::string::npos, "trimming invented text", raw);
  vexa_fuzz::check(is_valid_utf8(trimmed), "trimming split a character", raw);
  (void)trim_ascii(raw);

  const std::string lowered = to_lower(text);
  vexa_fuzz::check(is_valid_utf8(lowered), "lower-casing made invalid UTF-8", raw);
  vexa_fuzz::check(matches_search(text, text, std::nullopt), "a text that does not find itself", raw);

  const std::string short_text = short_description(text, 80);
  vexa_fuzz::check(short_text.size() <= 80, "a short description above 80 bytes", raw);
  vexa_fuzz::check(is_valid_utf8(short_text), "a short description that splits a character", raw);

  for (bool keep : {false, true}) {
    const std::string shown = printable(raw, keep);
    vexa_fuzz::check(is_valid_utf8(shown), "printable text with invalid UTF-8", raw);
    vexa_fuzz::check(!has_control(shown, keep), "printable text with a control character", raw);
    vexa_fuzz::check(printable(shown, keep) == shown, "printable text changed again", raw);
  }

  const std::string quoted = quote_escaped(raw);
  vexa_fuzz::check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "an unquoted text", raw);
  return 0;
}
