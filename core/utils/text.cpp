// Text helpers: UTF-8 decoding, white-space trimming, case-insensitive search and short descriptions.
#include "core/utils/text.hpp"

#include <simdjson.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace vexa_core::utils {
namespace {

// The sequence at the start of `s`: its length when well formed, else the length of its maximal
// invalid prefix (at least 1), which is replaced by one U+FFFD (the W3C/Unicode practice).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence leading_sequence(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {1, true};
  std::size_t want = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF)
    want = 2;
  else if (c == 0xE0) {
    want = 3;
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    want = 3;
  else if (c == 0xED) {
    want = 3;
    hi = 0x9F;
  } else if (c == 0xF0) {
    want = 4;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3)
    want = 4;
  else if (c == 0xF4) {
    want = 4;
    hi = 0x8F;
  } else
    return {1, false};
  std::size_t i = 1;
  for (; i < want && i < s.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
  }
  return {i, i == want};
}

std::int32_t decode_at(std::string_view s, std::size_t pos, std::size_t* len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    *len = 1;
    return 0xFFFD;
  }
  *len = static_cast<std::size_t>(n);
  return cp;
}

bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Start of the character that ends just before `end` (valid UTF-8).
std::size_t prev_char_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_cased(std::int32_t cp) {
  const auto* p = utf8proc_get_property(cp);
  return p->category == UTF8PROC_CATEGORY_LT || utf8proc_islower(cp) || utf8proc_isupper(cp);
}

bool is_case_ignorable(std::int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return cp == 0x27 || cp == 0x2E || cp == 0x3A || cp == 0xB7 || cp == 0x2018 || cp == 0x2019 || cp == 0x2024 ||
             cp == 0xFE52 || cp == 0xFF07 || cp == 0xFF0E || cp == 0xFF1A;
  }
}

void append_utf8(std::string& out, std::int32_t cp) {
  std::array<utf8proc_uint8_t, 4> buf{};
  auto n = utf8proc_encode_char(cp, buf.data());
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto seq = leading_sequence(bytes.substr(i));
    if (seq.valid)
      out.append(bytes.substr(i, seq.length));
    else
      out.append("\xEF\xBF\xBD");
    i += seq.length;
  }
  return out;
}

std::string_view trim_end_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = prev_char_start(text, text.size());
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, &len)) || start + len != text.size()) break;
    text = text.substr(0, start);
  }
  return text;
}

std::string_view trim_start_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, 0, &len))) break;
    text.remove_prefix(len);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_start_white_space(trim_end_white_space(text)); }

std::string_view trim_ascii_start(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  return text;
}
std::string_view trim_ascii_end(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}
std::string_view trim_ascii(std::string_view text) { return trim_ascii_start(trim_ascii_end(text)); }

std::string to_lower(std::string_view input) {
  std::string out;
  to_lower_into(input, out);
  return out;
}

void to_lower_into(std::string_view input, std::string& out) {
  // Invalid bytes need no separate pass: decode_at reads each as U+FFFD.
  out.clear();
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    // Fast path: lower a whole run of ASCII bytes at once.
    std::size_t run = i;
    while (run < input.size() && static_cast<unsigned char>(input[run]) < 0x80) ++run;
    if (run > i) {
      std::size_t at = out.size();
      out.append(input.data() + i, run - i);
      for (char* p = out.data() + at; p != out.data() + out.size(); ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
      i = run;
      continue;
    }
    std::size_t len = 0;
    std::int32_t cp = decode_at(input, i, &len);
    if (cp == 0x130) {
      out.append("i\xCC\x87");  // U+0130 lowers to i followed by U+0307
    } else if (cp == 0x3A3) {
      // Final sigma: preceded by a cased letter and not followed by one (ignoring case-ignorables).
      bool before = false;
      for (std::size_t j = i; j > 0;) {
        std::size_t k = prev_char_start(input, j), l = 0;
        std::int32_t p = decode_at(input, k, &l);
        j = k;
        if (is_case_ignorable(p)) continue;
        before = is_cased(p);
        break;
      }
      bool after = false;
      for (std::size_t j = i + len; j < input.size();) {
        std::size_t l = 0;
        std::int32_t n = decode_at(input, j, &l);
        j += l;
        if (is_case_ignorable(n)) continue;
        after = is_cased(n);
        break;
      }
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, utf8proc_tolower(cp));
    }
    i += len;
  }
}

bool matches_search(std::string_view name, std::string_view search, std::optional<std::string_view> description) {
  return matches_lowered_search(name, to_lower(search), description);
}

bool matches_lowered_search(std::string_view name, std::string_view needle,
                            std::optional<std::string_view> description) {
  if (needle.empty()) return true;
  // Reused buffers: this runs once per listed package.
  thread_local std::string lowered;
  to_lower_into(name, lowered);
  if (lowered.find(needle) != std::string::npos) return true;
  if (!description.has_value()) return false;
  to_lower_into(*description, lowered);
  return lowered.find(needle) != std::string::npos;
}

std::string short_description(std::string_view description, std::size_t max_len) {
  auto nl = description.find('\n');
  std::string_view first = trim_end_white_space(nl == std::string_view::npos ? description : description.substr(0, nl));
  if (first.size() <= max_len) return std::string(first);
  std::size_t cut = max_len >= 3 ? max_len - 3 : 0;
  while (cut > 0 && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) --cut;
  std::string out(first.substr(0, cut));
  out.append("...");
  return out;
}

std::optional<unsigned long> parse_decimal(std::string_view text, unsigned long max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned long>(c - '0');
    // Checked before the step so that a limit near the type's maximum cannot wrap around.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string serial_text(std::string_view serial) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(serial.size());
  std::size_t i = 0;
  while (i < serial.size()) {
    const Sequence seq = leading_sequence(serial.substr(i));
    const std::size_t length = seq.length == 0 ? 1 : seq.length;
    if (seq.valid) {
      out.append(serial.substr(i, length));
    } else {
      for (std::size_t k = 0; k < length; ++k) {
        const auto b = static_cast<unsigned char>(serial[i + k]);
        out.append("\\x").push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
    }
    i += length;
  }
  return out;
}

std::string printable_serial(std::string_view serial) { return printable(serial_text(serial)); }

std::string printable(std::string_view text, bool keep_line_breaks) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      // Copy the run of plain characters at once: the usual text is nothing else.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
             static_cast<unsigned char>(text[end]) < 0x7F)
        ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '\t' || (keep_line_breaks && c == '\n')) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (keep_line_breaks && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x80) {  // the other C0 controls and DEL
      out.append(kReplacement);
      ++i;
      continue;
    }
    const Sequence seq = leading_sequence(text.substr(i));
    // U+0080..U+009F (C2 80..C2 9F) are the C1 controls; some terminals act on them too.
    const bool c1 = seq.valid && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (seq.valid && !c1)
      out.append(text.substr(i, seq.length));
    else
      out.append(kReplacement);
    i += seq.length;
  }
  return out;
}

std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace vexa_core::utils
