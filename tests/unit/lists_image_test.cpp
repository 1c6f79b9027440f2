// Tests of compact list images: a map survives encoding whole, and damaged images are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/embedded.hpp"
#include "core/utils/hash.hpp"
#include "core/vexa_lists/image.hpp"
#include "core/vexa_lists/parser.hpp"

using namespace vexa_core::vexa_lists;

namespace {

// Later records replace earlier ones, escapes, multibyte texts, empty and shared items, and both
// record forms.
const std::string kFixture = R"({
  "com.a": {"list":"Oem","description":"first","dependencies":[],"neededBy":[],"labels":[],"removal":"Expert"},
  "com.b": ["Carrier","d\u00e9j\u00e0 \"vu\"",["com.a","com.c"],[],["telephony","ims"],"Unsafe"],
  "com.c": {"list":{"Misc":null},"description":"","dependencies":[""],"neededBy":["com.b"],"labels":["ims"],
            "removal":"Recommended","extra":[1,{"x":null}]},
  "com.a": {"list":"Aosp","description":"\u65e5\u672c","dependencies":[],"neededBy":[],"labels":["telephony"],
            "removal":"Advanced"}
})";

bool same(const Package& a, const Package& b) {
  return a.list == b.list && a.description == b.description && a.dependencies == b.dependencies &&
         a.neededBy == b.neededBy && a.labels == b.labels && a.removal == b.removal;
}

DebloatLists fixture() { return parse_debloat_lists(kFixture).value(); }

// Byte offsets of the image layout: a 64-byte header (the counts at 48), then 8-byte slots,
// 44-byte records, 8-byte items and the text.
constexpr std::size_t kHeader = 64;
constexpr std::size_t kSlotCount = 52;
struct Layout {
  std::uint32_t entries, slots, items, text;
  std::size_t records() const { return kHeader + std::size_t{slots} * 8; }
  std::size_t item_table() const { return records() + std::size_t{entries} * 44; }
  std::size_t text_start() const { return item_table() + std::size_t{items} * 8; }
};

Layout layout(const std::string& image) {
  Layout l{};
  std::memcpy(&l.entries, image.data() + 48, 4);
  std::memcpy(&l.slots, image.data() + 52, 4);
  std::memcpy(&l.items, image.data() + 56, 4);
  std::memcpy(&l.text, image.data() + 60, 4);
  return l;
}

void put32(std::string& image, std::size_t at, std::uint32_t value) { std::memcpy(image.data() + at, &value, 4); }

std::uint64_t get64(const std::string& image, std::size_t at) {
  std::uint64_t value;
  std::memcpy(&value, image.data() + at, 8);
  return value;
}
void put64(std::string& image, std::size_t at, std::uint64_t value) { std::memcpy(image.data() + at, &value, 8); }

// The slot that leads to entry `index` (0-based).
std::size_t slot_of(const std::string& image, const Layout& l, std::uint32_t index) {
  for (std::size_t i = 0; i < l.slots; ++i)
    if (static_cast<std::uint32_t>(get64(image, kHeader + 8 * i)) == index + 1) return i;
  return l.slots;
}

}  // namespace

TEST(ListsImage, MapOverAnImageIsTheSameMapInTheSameOrder) {
  const DebloatLists parsed = fixture();
  const std::string image = encode_image(parsed, ImageStamp{123, -45});
  auto stamp = check_image(image);
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(*stamp, (ImageStamp{123, -45}));
  EXPECT_EQ(encode_image(parsed, ImageStamp{123, -45}), image);

  DebloatLists copy;
  {
    // Looked up before it is walked, then copied: the copy keeps the image's entries alive.
    const DebloatLists mapped = map_over_image(image, nullptr);
    ASSERT_NE(find_package(mapped, "com.b"), nullptr);
    copy = mapped;
  }
  ASSERT_EQ(copy.size(), parsed.size());
  auto it = copy.begin();
  for (const auto& [name, package] : parsed) {
    EXPECT_EQ(it->first, name);
    EXPECT_TRUE(same(it->second, package)) << name;
    const Package* found = find_package(copy, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found, &it->second);
    ++it;
  }
  EXPECT_EQ(find_package(copy, "com.d"), nullptr);
  EXPECT_EQ(find_package(copy, ""), nullptr);
  EXPECT_EQ(find_package(copy, "com.a")->description, "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(ListsImage, EmptyMapMakesAnImageToo) {
  const std::string image = encode_image(DebloatLists(), ImageStamp{});
  ASSERT_TRUE(check_image(image));
  const DebloatLists mapped = map_over_image(image, nullptr);
  EXPECT_TRUE(mapped.empty());
  EXPECT_EQ(mapped.begin(), mapped.end());
  EXPECT_EQ(find_package(mapped, "com.a"), nullptr);
}

TEST(ListsImage, BuiltInImageIsWhole) { EXPECT_TRUE(check_image(vexa_core::embedded::builtin_table_image())); }

// An index file comes from outside: every way of breaking it is refused, whatever the map holds,
// even with a checksum that matches the damage (each case is sealed after it is made).
TEST(ListsImage, DamagedImagesAreRefused) {
  const std::string good = encode_image(fixture(), ImageStamp{1, 2});
  const Layout l = layout(good);
  ASSERT_EQ(l.entries, 3u);
  ASSERT_EQ(l.slots, 16u);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"empty", [](std::string& s) { s.clear(); }},
      {"cut in its header", [](std::string& s) { s.resize(kHeader - 1); }},
      {"cut in its text", [](std::string& s) { s.pop_back(); }},
      {"longer than its parts", [](std::string& s) { s += 'x'; }},
      {"another magic", [](std::string& s) { s[0] = 'W'; }},
      {"another version", [](std::string& s) { put32(s, 8, 1); }},
      {"another byte order", [](std::string& s) { put32(s, 12, 0x04030201); }},
      {"slots not a power of two",
       [&](std::string& s) {
         put32(s, kSlotCount, 17);
         s.insert(kHeader, 8, '\0');
       }},
      {"slots more than half full",
       [&](std::string& s) {
         put32(s, kSlotCount, 4);
         s.erase(kHeader, 12 * 8);
       }},
      {"a slot past the entries", [&](std::string& s) { put32(s, kHeader + 8 * (l.slots - 1), l.entries + 1); }},
      {"two slots for one entry",
       [&](std::string& s) {
         for (std::size_t i = 0; i < l.slots; ++i)
           if (s.compare(kHeader + 8 * i, 8, std::string(8, '\0')) == 0) {
             std::memcpy(s.data() + kHeader + 8 * i, &l.entries, 4);
             break;
           }
       }},
      {"every slot used",
       [&](std::string& s) {
         for (std::size_t i = 0; i < l.slots; ++i)
           if (s.compare(kHeader + 8 * i, 8, std::string(8, '\0')) == 0) put32(s, kHeader + 8 * i, 1);
       }},
      {"a name past the text", [&](std::string& s) { put32(s, l.records(), l.text); }},
      {"a description longer than the text", [&](std::string& s) { put32(s, l.records() + 12, l.text + 1); }},
      {"items past the item table",
       [&](std::string& s) {
         put32(s, l.records() + 16, l.items);
         put32(s, l.records() + 28, 1);
       }},
      {"an unknown list", [&](std::string& s) { s[l.records() + 40] = 8; }},
      {"an unknown removal", [&](std::string& s) { s[l.records() + 41] = 6; }},
      {"an item past the text", [&](std::string& s) { put32(s, l.item_table(), l.text + 1); }},
      {"a text cut inside a character",
       [&](std::string& s) {
         // "com.a" is now the record whose description is two three-byte characters.
         std::uint32_t offset;
         std::memcpy(&offset, s.data() + l.records() + 8, 4);
         put32(s, l.records() + 8, offset + 1);
         put32(s, l.records() + 12, 5);
       }},
      {"text that is not UTF-8", [&](std::string& s) { s[l.text_start()] = '\xFF'; }},
      {"a removal the parser never writes", [&](std::string& s) { s[l.records() + 41] = 7; }},
      {"record padding that is not zero", [&](std::string& s) { s[l.records() + 42] = 1; }},
      {"a slot tag that is not its name's",
       [&](std::string& s) {
         const std::size_t at = kHeader + 8 * slot_of(s, l, 0);
         put64(s, at, get64(s, at) ^ (std::uint64_t{1} << 40));
       }},
      {"an entry its lookup cannot reach",
       [&](std::string& s) {
         // Moved to the free slot just before its home: a probe starts at home and never wraps to it.
         const std::size_t from = slot_of(s, l, 0);
         std::size_t to = (from + l.slots - 1) % l.slots;
         while (get64(s, kHeader + 8 * to) != 0) to = (to + l.slots - 1) % l.slots;
         put64(s, kHeader + 8 * to, get64(s, kHeader + 8 * from));
         put64(s, kHeader + 8 * from, 0);
       }},
      {"one name in two records",
       [&](std::string& s) {
         // The second record takes the first's name (the same text slice) and a slot on the first's
         // probe path: every slot is findable, but a lookup would only ever find one of the two.
         std::memcpy(s.data() + l.records() + 44, s.data() + l.records(), 8);
         const std::size_t first = slot_of(s, l, 0);
         std::size_t to = (first + 1) % l.slots;
         while (get64(s, kHeader + 8 * to) != 0) to = (to + 1) % l.slots;
         put64(s, kHeader + 8 * slot_of(s, l, 1), 0);
         put64(s, kHeader + 8 * to, (get64(s, kHeader + 8 * first) & 0xFFFFFFFF00000000ull) | 2);
       }},
  };
  for (const auto& c : cases) {
    std::string image = good;
    c.damage(image);
    seal_image(image);
    auto checked = check_image(image);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_TRUE(checked.error().starts_with("list index ")) << c.what << ": " << checked.error();
  }
}

// Every single-byte change of a small index, with every value the byte can take: each image is
// refused, or reads back as exactly the parse of the source text (never as another list).
TEST(ListsImageFlips, EveryFlippedByteIsRefusedOrReadsAsTheSource) {
  const DebloatLists source = fixture();
  const ImageStamp stamp{kFixture.size(), 7, vexa_core::utils::content_hash(kFixture)};
  const std::string good = encode_image(source, stamp);
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned mask = 1; mask < 256; ++mask) {
      std::string image = good;
      image[at] = static_cast<char>(image[at] ^ mask);
      auto checked = check_image(image);
      if (!checked) continue;
      ++accepted;
      EXPECT_EQ(*checked, stamp) << "byte " << at << " ^ " << mask;
      const DebloatLists read = map_over_image(image, nullptr);
      ASSERT_EQ(read.size(), source.size()) << "byte " << at << " ^ " << mask;
      for (const auto& [name, p] : source) {
        const Package* found = find_package(read, name);
        ASSERT_NE(found, nullptr) << name << ", byte " << at << " ^ " << mask;
        EXPECT_TRUE(same(*found, p)) << name << ", byte " << at << " ^ " << mask;
      }
    }
  }
  EXPECT_EQ(accepted, 0u) << "the checksum covers every byte";
}

// Index files written by earlier builds hold these hashes in their slots: the hash must not change.
TEST(ListsImage, NameHashIsStableForEveryTailLength) {
  auto reference = [](std::string_view name) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = name.size() * kMul;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
      std::uint64_t word = 0;
      for (int b = 0; b < 8; ++b) word |= std::uint64_t{static_cast<unsigned char>(name[i + b])} << (8 * b);
      h = (h ^ word) * kMul;
      h ^= h >> 29;
    }
    if (i < name.size()) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; i + b < name.size(); ++b)
        word |= std::uint64_t{static_cast<unsigned char>(name[i + b])} << (8 * b);
      h = (h ^ word) * kMul;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  };
  const std::string name = "com.android.\xc3\xa9xample.provider.settings";
  for (std::size_t n = 0; n <= name.size(); ++n)
    EXPECT_EQ(name_hash(std::string_view(name).substr(0, n)), reference(std::string_view(name).substr(0, n))) << n;
  EXPECT_EQ(name_hash("com.android.chrome"), 0x7f94c5cdcaf7eec5ull);
}
