// Fuzz target of list images: a parsed list's image, with bytes overwritten, is refused or is a
// map that every walk and lookup can read; an untouched image is the parsed map.
#include <cstring>

#include "core/vexa_lists/image.hpp"
#include "core/vexa_lists/parser.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core::vexa_lists;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The list text up to the first NUL; after it, edits of five bytes: a 32-bit offset and a byte.
  const std::string_view input = vexa_fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view edits = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  const auto parsed = parse_debloat_lists(text);
  if (!parsed) return 0;
  std::string image = encode_image(*parsed, ImageStamp{text.size(), 7});
  for (std::size_t i = 0; i + 5 <= edits.size(); i += 5) {
    std::uint32_t offset;
    std::memcpy(&offset, edits.data() + i, 4);
    image[offset % image.size()] = edits[i + 4];
  }
  const auto checked = check_image(image);
  if (edits.size() < 5 && !checked) vexa_fuzz::fail("the image of a parsed list was refused", checked.error());
  if (!checked) return 0;

  const DebloatLists mapped = map_over_image(image, nullptr);
  std::size_t bytes = 0;
  for (const auto& [name, p] : mapped) {
    // Every text and item is read whole, and every entry is found by its name.
    bytes += name.size() + p.description.size();
    for (const auto* items : {&p.dependencies, &p.neededBy, &p.labels})
      for (const auto& item : *items) bytes += item.size();
    if (find_package(mapped, name) == nullptr && edits.size() < 5)
      vexa_fuzz::fail("an entry of an untouched image is not found", std::string(name));
  }
  if (edits.size() < 5 && mapped.size() != parsed->size()) vexa_fuzz::fail("the image lost entries", text);
  return bytes == static_cast<std::size_t>(-1) ? 1 : 0;
}
