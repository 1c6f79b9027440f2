// Fuzz target of number reading: parse_decimal against a wide reference, for any limit.
#include <cstring>

#include "cli/grammar.hpp"
#include "core/utils/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using vexa_core::utils::parse_decimal;

namespace {

// The value of the digits when it fits 128 bits, with the same syntax rules.
std::optional<unsigned __int128> reference(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 38) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(unsigned long)) return 0;
  unsigned long max = 0;
  std::memcpy(&max, data, sizeof max);
  const std::string_view text = vexa_fuzz::as_text(data + sizeof max, size - sizeof max);

  const auto got = parse_decimal(text, max);
  const auto want = reference(text);
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (want && digits.size() <= 38) {
    const bool fits = *want <= max;
    vexa_fuzz::check(got.has_value() == fits, "accepted a number above the limit or refused one within", text);
    if (got) vexa_fuzz::check(*got == static_cast<unsigned long>(*want), "a wrong value", text);
  } else {
    vexa_fuzz::check(!got || *got <= max, "a value above the limit", text);
  }

  const auto user = vexa_cli::parse_user_id(text);
  const auto as_decimal = parse_decimal(text, 65535);
  vexa_fuzz::check(user.has_value() == as_decimal.has_value(), "a user id read differently", text);
  return 0;
}
