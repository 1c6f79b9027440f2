// Display texts of the list and removal enumerations; the flat map's index and builder.
#include "core/vexa_lists/model.hpp"

#include <bit>
#include <cstring>

namespace vexa_core::vexa_lists {

std::string_view display_text(ListKind kind) {
  switch (kind) {
    case ListKind::All:
      return "All lists";
    case ListKind::Aosp:
      return "aosp";
    case ListKind::Carrier:
      return "carrier";
    case ListKind::Google:
      return "google";
    case ListKind::Misc:
      return "misc";
    case ListKind::Oem:
      return "oem";
    case ListKind::Pending:
      return "pending";
    case ListKind::Unlisted:
      return "unlisted";
  }
  return "";
}

std::string_view display_text(Removal removal) {
  switch (removal) {
    case Removal::Recommended:
      return "Recommended";
    case Removal::Advanced:
      return "Advanced";
    case Removal::Expert:
      return "Expert";
    case Removal::Unsafe:
      return "Unsafe";
    case Removal::Unlisted:
      return "Unlisted";
    case Removal::All:
      return "All removals";
  }
  return "";
}

}  // namespace vexa_core::vexa_lists

namespace vexa_core::vexa_lists {

std::uint64_t name_hash(std::string_view name) {
  // Eight bytes at a time with a multiply-xorshift step: names are short and looked up often.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = name.size() * kMul;
  const char* p = name.data();
  std::size_t n = name.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    if (std::endian::native == std::endian::little && name.size() >= 8) {
      // The last eight bytes, shifted so that only the tail remains: the same word as copying the
      // tail alone, without a byte loop.
      std::memcpy(&word, p + n - 8, 8);
      word >>= (8 - n) * 8;
    } else {
      std::memcpy(&word, p, n);
    }
    h = (h ^ word) * kMul;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

namespace {

constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

}  // namespace

ListsBuilder::ListsBuilder(std::shared_ptr<ListStorage> storage, std::size_t expected_entries)
    : storage_(std::move(storage)) {
  names_.reserve(expected_entries);
  records_.reserve(expected_entries);
  slots_.assign(slot_count_for(expected_entries), 0);
}

std::size_t slot_count_for(std::size_t count) {
  std::size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  return slots;
}

void ListsBuilder::grow() {
  std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t e = 0; e < names_.size(); ++e) {
    const std::uint64_t hash = name_hash(names_[e]);
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_value(hash, e);
  }
  slots_ = std::move(slots);
}

void ListsBuilder::add(std::string_view name, const Record& record) {
  if ((names_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t hash = name_hash(name);
  const std::uint64_t tag = hash & kTagMask;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (true) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) break;
    const std::size_t index = static_cast<std::uint32_t>(slot);
    if ((slot & kTagMask) == tag && names_[index - 1] == name) {
      records_[index - 1] = record;  // a later record of the same name replaces the earlier one
      return;
    }
    i = (i + 1) & mask;
  }
  names_.push_back(name);
  records_.push_back(record);
  slots_[i] = slot_value(hash, names_.size() - 1);
}

DebloatLists ListsBuilder::finish() && {
  // The item array is complete now: only from here on may records point into it.
  const ListText* items = storage_->items.data();
  std::vector<ListEntry>& entries = storage_->entries;
  entries.reserve(names_.size());
  for (std::size_t e = 0; e < names_.size(); ++e) {
    const Record& r = records_[e];
    auto list = [&](int k) { return r.count[k] == 0 ? StringList() : StringList(items + r.first[k], r.count[k]); };
    entries.emplace_back(ListText(names_[e]),
                         Package{r.list, ListText(r.description), list(0), list(1), list(2), r.removal});
  }
  storage_->slots = std::move(slots_);
  DebloatLists lists;
  lists.entries_ = entries.data();
  lists.size_ = entries.size();
  lists.slots_ = storage_->slots.data();
  lists.slot_count_ = storage_->slots.size();
  lists.storage_ = std::move(storage_);
  return lists;
}

}  // namespace vexa_core::vexa_lists
