// Fuzz target of the debloat-list parser: no crash, strict JSON only, no dependence on the padding.
#include <simdjson.h>

#include <cstring>

#include "core/vexa_lists/parser.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core::vexa_lists;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa_fuzz::as_text(data, size);
  const auto parsed = parse_debloat_lists(text);

  // Reference: simdjson's DOM parser validates the whole text. Anything the list parser accepts
  // must be strict JSON (a valid JSON text can still be refused for not being a list).
  static simdjson::dom::parser reference;
  const simdjson::padded_string padded(text);
  // The one difference by design: a number too large for a machine number (1e400) is valid JSON
  // that the DOM parser refuses; the list parser judges numbers in unknown members by syntax only.
  const auto verdict = reference.parse(padded).error();
  const bool strict_json = verdict == simdjson::SUCCESS || verdict == simdjson::NUMBER_ERROR;
  if (parsed && !strict_json) vexa_fuzz::fail("a text that is not strict JSON was accepted", text);
  if (!parsed && parsed.error().find(" at line ") == std::string::npos)
    vexa_fuzz::fail("an error without its position", parsed.error());

  // The in-place parse reads the same text followed by padding: its outcome must not depend on
  // what the padding holds.
  for (char fill : {'\0', '"', '}'}) {
    std::string buffer(text);
    buffer.append(kParsePadding, fill);
    const auto in_place = parse_debloat_lists_in_place(std::string_view(buffer.data(), text.size()));
    if (in_place.has_value() != parsed.has_value()) vexa_fuzz::fail("the in-place parse depends on the padding", text);
    if (!in_place && in_place.error() != parsed.error())
      vexa_fuzz::fail("a different error in place", in_place.error());
    if (in_place && in_place->size() != parsed->size()) vexa_fuzz::fail("a different map in place", text);
  }
  return 0;
}
