// Fuzz target of list images: a parsed list's image with bytes overwritten is refused unless it is
// the same bytes (the checksum covers all of it); sealed again after the edits, it is refused or a
// map in which every entry is found by its name, once. An untouched image is the parsed map.
#include <cstring>
#include <set>

#include "core/vexa_lists/image.hpp"
#include "core/vexa_lists/parser.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core::vexa_lists;

namespace {

// Reads every text and item of the map; checks that each entry is found by its name, and is the
// only one of that name.
void walk(const DebloatLists& mapped, std::string_view text) {
  std::set<std::string_view> names;
  for (const auto& [name, p] : mapped) {
    std::size_t bytes = name.size() + p.description.size();
    for (const auto* items : {&p.dependencies, &p.neededBy, &p.labels})
      for (const auto& item : *items) bytes += item.size();
    if (bytes == static_cast<std::size_t>(-1)) vexa_fuzz::fail("impossible size");
    vexa_fuzz::check(find_package(mapped, name) == &p, "an entry is not what its name finds", text);
    vexa_fuzz::check(names.insert(name).second, "one name in two entries", text);
    vexa_fuzz::check(p.removal <= Removal::All && p.list <= ListKind::Unlisted, "a value the parser never makes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The list text up to the first NUL; after it, edits of five bytes: a 32-bit offset and a byte.
  const std::string_view input = vexa_fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view edits = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  const auto parsed = parse_debloat_lists(text);
  if (!parsed) return 0;
  const std::string good = encode_image(*parsed, ImageStamp{text.size(), 7, 11});
  std::string image = good;
  for (std::size_t i = 0; i + 5 <= edits.size(); i += 5) {
    std::uint32_t offset;
    std::memcpy(&offset, edits.data() + i, 4);
    image[offset % image.size()] = edits[i + 4];
  }
  const auto checked = check_image(image);
  if (image == good) {
    if (!checked) vexa_fuzz::fail("the image of a parsed list was refused", checked.error());
    const DebloatLists mapped = map_over_image(image, nullptr);
    if (mapped.size() != parsed->size()) vexa_fuzz::fail("the image lost entries", text);
    walk(mapped, text);
    return 0;
  }
  if (checked) vexa_fuzz::fail("a damaged image was accepted", text);

  // The same damage under a checksum that fits it: only the checks of meaning stand in the way.
  seal_image(image);
  if (!check_image(image)) return 0;
  const DebloatLists mapped = map_over_image(image, nullptr);
  walk(mapped, text);
  return 0;
}
