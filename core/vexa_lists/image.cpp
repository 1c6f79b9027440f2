// Compact list images: encoding, the full check of an image read from outside, and the map that
// builds its entries from an image on first use.
#include "core/vexa_lists/image.hpp"

#include <simdjson.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/utils/hash.hpp"

namespace vexa_core::vexa_lists {
namespace {

// Layout, all integers in the writing machine's byte order (an index never leaves its machine):
// header, slots (u64 each), records, items (one Text each), then the text bytes.
constexpr char kMagic[8] = {'V', 'E', 'X', 'A', 'L', 'I', 'S', 'T'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kByteOrder = 0x01020304;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t byte_order;
  std::uint64_t source_size;
  std::int64_t source_time;
  std::uint64_t source_hash;  // content hash of the list text
  std::uint64_t checksum;     // of the whole image, this field taken as zero
  std::uint32_t entry_count;
  std::uint32_t slot_count;
  std::uint32_t item_count;
  std::uint32_t text_size;
};

struct Text {
  std::uint32_t offset;
  std::uint32_t size;
};

struct Record {
  Text name;
  Text description;
  std::uint32_t first[3];  // dependencies, neededBy, labels: first item and count
  std::uint32_t count[3];
  std::uint8_t list;
  std::uint8_t removal;
  std::uint8_t unused[2];
};

static_assert(sizeof(Header) == 64 && sizeof(Text) == 8 && sizeof(Record) == 44);
static_assert(std::is_trivially_copyable_v<Record> && std::is_trivially_destructible_v<ListEntry>);

constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

// Image parts are read by copying: an image may lie at any address, mapped or compiled in.
template <typename T>
T load(const char* base, std::size_t index) {
  T value;
  std::memcpy(&value, base + index * sizeof(T), sizeof(T));
  return value;
}

struct Layout {
  Header header;
  const char* slots;
  const char* records;
  const char* items;
  const char* text;
};

Layout layout_of(std::string_view bytes) {
  Layout l{};
  std::memcpy(&l.header, bytes.data(), sizeof(Header));
  l.slots = bytes.data() + sizeof(Header);
  l.records = l.slots + std::size_t{l.header.slot_count} * sizeof(std::uint64_t);
  l.items = l.records + std::size_t{l.header.entry_count} * sizeof(Record);
  l.text = l.items + std::size_t{l.header.item_count} * sizeof(Text);
  return l;
}

// The checksum: the header with the checksum field zero, then the hash of everything after it.
std::uint64_t checksum_of(std::string_view bytes) {
  Header h;
  std::memcpy(&h, bytes.data(), sizeof h);
  h.checksum = 0;
  char sealed[sizeof(Header) + sizeof(std::uint64_t)];
  std::memcpy(sealed, &h, sizeof h);
  const std::uint64_t body = utils::content_hash(bytes.substr(sizeof(Header)));
  std::memcpy(sealed + sizeof h, &body, sizeof body);
  return utils::content_hash(std::string_view(sealed, sizeof sealed));
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A text slice inside the text bytes that starts and ends on character boundaries.
bool text_fits(Text t, std::string_view text) {
  const std::uint64_t end = std::uint64_t{t.offset} + t.size;
  if (end > text.size()) return false;
  if (t.size == 0) return true;
  if (is_continuation(static_cast<unsigned char>(text[t.offset]))) return false;
  return end == text.size() || !is_continuation(static_cast<unsigned char>(text[end]));
}

// The map's storage: the image, and the entries and items built from it so far.
class ImageStorage final : public ListStorage, public LazyEntries {
 public:
  ImageStorage(std::string_view bytes, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), layout_(layout_of(bytes)), built_(layout_.header.entry_count, false) {
    // Raw memory: pages of entries that are never built are never touched.
    entries_ = static_cast<ListEntry*>(allocate(layout_.header.entry_count * sizeof(ListEntry)));
    items_ = static_cast<ListText*>(allocate(layout_.header.item_count * sizeof(ListText)));
  }
  ~ImageStorage() override {
    std::free(entries_);
    std::free(items_);
  }
  ImageStorage(const ImageStorage&) = delete;
  ImageStorage& operator=(const ImageStorage&) = delete;

  const ListEntry* entries() const { return entries_; }
  std::size_t size() const { return layout_.header.entry_count; }

  const ListEntry* find(std::string_view name) override {
    if (layout_.header.slot_count == 0) return nullptr;
    const std::size_t mask = layout_.header.slot_count - 1;
    const std::uint64_t hash = name_hash(name);
    const std::uint64_t tag = hash & kTagMask;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      const auto slot = load<std::uint64_t>(layout_.slots, i);
      if (slot == 0) return nullptr;
      const std::size_t index = static_cast<std::uint32_t>(slot) - 1;
      if ((slot & kTagMask) == tag && text_of(load<Record>(layout_.records, index).name) == name) return build(index);
    }
  }

  void build_all() override {
    if (all_built_) return;
    for (std::size_t i = 0; i < size(); ++i) build(i);
    all_built_ = true;
  }

 private:
  static void* allocate(std::size_t bytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }

  ListText text_of(Text t) const { return ListText(layout_.text + t.offset, t.size); }

  const ListEntry* build(std::size_t index) {
    if (!built_[index]) {
      const auto r = load<Record>(layout_.records, index);
      StringList lists[3];
      for (int k = 0; k < 3; ++k) {
        for (std::uint32_t j = r.first[k]; j < r.first[k] + r.count[k]; ++j)
          new (items_ + j) ListText(text_of(load<Text>(layout_.items, j)));
        if (r.count[k] != 0) lists[k] = StringList(items_ + r.first[k], r.count[k]);
      }
      new (entries_ + index)
          ListEntry(text_of(r.name), Package{static_cast<ListKind>(r.list), text_of(r.description), lists[0], lists[1],
                                             lists[2], static_cast<Removal>(r.removal)});
      built_[index] = true;
    }
    return entries_ + index;
  }

  std::shared_ptr<const void> owner_;
  Layout layout_;
  ListEntry* entries_ = nullptr;
  ListText* items_ = nullptr;
  std::vector<bool> built_;
  bool all_built_ = false;
};

}  // namespace

std::string encode_image(const DebloatLists& lists, ImageStamp stamp) {
  std::string text;
  std::vector<Record> records;
  std::vector<Text> items;
  std::unordered_map<std::string_view, Text> shared;  // item texts repeat (labels above all)
  auto add_text = [&](std::string_view s) {
    Text t{static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(s.size())};
    text.append(s);
    return t;
  };
  for (const auto& [name, p] : lists) {
    Record r{};
    r.name = add_text(name);
    r.description = add_text(p.description);
    const StringList* fields[3] = {&p.dependencies, &p.neededBy, &p.labels};
    for (int k = 0; k < 3; ++k) {
      r.first[k] = static_cast<std::uint32_t>(items.size());
      r.count[k] = static_cast<std::uint32_t>(fields[k]->size());
      for (const auto& item : *fields[k]) {
        auto it = shared.find(item);
        if (it == shared.end()) it = shared.emplace(item, add_text(item)).first;
        items.push_back(it->second);
      }
    }
    r.list = static_cast<std::uint8_t>(p.list);
    r.removal = static_cast<std::uint8_t>(p.removal);
    records.push_back(r);
  }
  std::vector<std::uint64_t> slots(slot_count_for(records.size()), 0);
  for (std::size_t e = 0; e < records.size(); ++e) {
    const std::uint64_t hash = name_hash(std::string_view(text).substr(records[e].name.offset, records[e].name.size));
    std::size_t i = static_cast<std::size_t>(hash) & (slots.size() - 1);
    while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = slot_value(hash, e);
  }
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.byte_order = kByteOrder;
  h.source_size = stamp.size;
  h.source_time = stamp.time;
  h.source_hash = stamp.source_hash;
  h.entry_count = static_cast<std::uint32_t>(records.size());
  h.slot_count = static_cast<std::uint32_t>(slots.size());
  h.item_count = static_cast<std::uint32_t>(items.size());
  h.text_size = static_cast<std::uint32_t>(text.size());
  std::string out;
  out.reserve(sizeof h + slots.size() * 8 + records.size() * sizeof(Record) + items.size() * sizeof(Text) +
              text.size());
  auto append = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
  append(&h, sizeof h);
  append(slots.data(), slots.size() * sizeof(std::uint64_t));
  append(records.data(), records.size() * sizeof(Record));
  append(items.data(), items.size() * sizeof(Text));
  out += text;
  seal_image(out);
  return out;
}

void seal_image(std::string& image) {
  if (image.size() < sizeof(Header)) return;
  const std::uint64_t sum = checksum_of(image);
  std::memcpy(image.data() + offsetof(Header, checksum), &sum, sizeof sum);
}

std::expected<ImageStamp, std::string> check_image(std::string_view bytes) {
  auto bad = [](std::string why) { return std::unexpected("list index " + std::move(why)); };
  if (bytes.size() < sizeof(Header)) return bad("is too short");
  Header h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return bad("has no list index header");
  if (h.version != kVersion || h.byte_order != kByteOrder) return bad("is of another version or machine");
  const std::uint64_t expected = sizeof(Header) + std::uint64_t{h.slot_count} * sizeof(std::uint64_t) +
                                 std::uint64_t{h.entry_count} * sizeof(Record) +
                                 std::uint64_t{h.item_count} * sizeof(Text) + h.text_size;
  if (expected != bytes.size()) return bad("has a size that does not match its header");
  // Damage anywhere (a flipped byte, a torn write) is caught here, before any content is believed.
  if (checksum_of(bytes) != h.checksum) return bad("does not match its checksum");
  const Layout l = layout_of(bytes);  // every part lies inside the bytes now
  if (h.slot_count < 16 || (h.slot_count & (h.slot_count - 1)) != 0 || std::uint64_t{h.entry_count} * 2 > h.slot_count)
    return bad("has a malformed index");
  const std::string_view text(l.text, h.text_size);
  if (!simdjson::validate_utf8(text.data(), text.size())) return bad("holds text that is not UTF-8");

  // Every entry is reached from exactly one slot, so a lookup always ends at a free slot.
  std::vector<std::uint32_t> slot_of(h.entry_count, 0);
  std::vector<bool> reached(h.entry_count, false);
  std::size_t used = 0;
  for (std::size_t i = 0; i < h.slot_count; ++i) {
    const auto slot = load<std::uint64_t>(l.slots, i);
    if (slot == 0) continue;
    const std::uint32_t index = static_cast<std::uint32_t>(slot);
    if (index == 0 || index > h.entry_count || reached[index - 1]) return bad("has a malformed index");
    reached[index - 1] = true;
    slot_of[index - 1] = static_cast<std::uint32_t>(i);
    ++used;
  }
  if (used != h.entry_count) return bad("has a malformed index");
  for (std::size_t e = 0; e < h.entry_count; ++e) {
    const auto r = load<Record>(l.records, e);
    if (!text_fits(r.name, text) || !text_fits(r.description, text)) return bad("has a text out of place");
    // Only values the parser can produce; the padding is written as zero.
    if (r.list > static_cast<std::uint8_t>(ListKind::Unlisted) || r.removal > static_cast<std::uint8_t>(Removal::All))
      return bad("has an unknown list or removal value");
    if (r.unused[0] != 0 || r.unused[1] != 0) return bad("has a malformed record");
    for (int k = 0; k < 3; ++k)
      if (std::uint64_t{r.first[k]} + r.count[k] > h.item_count) return bad("has an item out of place");
    // The entry's slot must be the one a lookup of its name reaches: its tag is the name's, and
    // the probe from the name's home slot meets no free slot and no other entry of the same name
    // on the way (a name given twice would hide one of its records).
    const std::string_view name = text.substr(r.name.offset, r.name.size);
    const std::uint64_t hash = name_hash(name);
    const std::size_t mask = h.slot_count - 1;
    if ((load<std::uint64_t>(l.slots, slot_of[e]) & kTagMask) != (hash & kTagMask))
      return bad("has a slot that does not match its name");
    for (std::size_t i = static_cast<std::size_t>(hash) & mask; i != slot_of[e]; i = (i + 1) & mask) {
      const auto slot = load<std::uint64_t>(l.slots, i);
      if (slot == 0) return bad("has a slot that does not match its name");
      if ((slot & kTagMask) != (hash & kTagMask)) continue;
      const auto other = load<Record>(l.records, static_cast<std::uint32_t>(slot) - 1);
      if (text_fits(other.name, text) && text.substr(other.name.offset, other.name.size) == name)
        return bad("names one package twice");
    }
  }
  for (std::size_t i = 0; i < h.item_count; ++i)
    if (!text_fits(load<Text>(l.items, i), text)) return bad("has a text out of place");
  return ImageStamp{h.source_size, h.source_time, h.source_hash};
}

DebloatLists map_over_image(std::string_view bytes, std::shared_ptr<const void> owner) {
  auto storage = std::make_shared<ImageStorage>(bytes, std::move(owner));
  ImageStorage* lazy = storage.get();
  return DebloatLists::over_lazy_entries(lazy->entries(), lazy->size(), lazy, std::move(storage));
}

}  // namespace vexa_core::vexa_lists
