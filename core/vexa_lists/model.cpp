// Display texts of the list and removal enumerations; the flat map's index and builder.
#include "core/vexa_lists/model.hpp"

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
  // Eight bytes at a time with a multiply-xorshift mix: names are short and looked up often.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = name.size() * kMul;
  const char* p = name.data();
  std::size_t n = name.size();
  auto mix = [](std::uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
  };
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = mix(h ^ word) * kMul;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = mix(h ^ word) * kMul;
  }
  return mix(h);
}

ListsBuilder::ListsBuilder(std::shared_ptr<ListStorage> storage, std::size_t expected_entries)
    : storage_(std::move(storage)) {
  lists_.entries_.reserve(expected_entries);
  records_.reserve(expected_entries);
  std::size_t slots = 16;
  while (slots < expected_entries * 2) slots *= 2;
  lists_.slots_.assign(slots, 0);
}

void ListsBuilder::grow() {
  std::vector<std::uint32_t> slots(lists_.slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t e = 0; e < lists_.entries_.size(); ++e) {
    std::size_t i = static_cast<std::size_t>(name_hash(lists_.entries_[e].first)) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(e + 1);
  }
  lists_.slots_ = std::move(slots);
}

void ListsBuilder::add(std::string_view name, const Record& record) {
  if ((lists_.entries_.size() + 1) * 2 > lists_.slots_.size()) grow();
  const std::size_t mask = lists_.slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(name_hash(name)) & mask;
  while (true) {
    const std::uint32_t slot = lists_.slots_[i];
    if (slot == 0) break;
    if (lists_.entries_[slot - 1].first == name) {
      records_[slot - 1] = record;  // a later record of the same name replaces the earlier one
      return;
    }
    i = (i + 1) & mask;
  }
  lists_.entries_.emplace_back(ListText(name), Package{});
  records_.push_back(record);
  lists_.slots_[i] = static_cast<std::uint32_t>(lists_.entries_.size());
}

DebloatLists ListsBuilder::finish() && {
  // The item array is complete now: only from here on may records point into it.
  const ListText* items = storage_->items.data();
  for (std::size_t e = 0; e < records_.size(); ++e) {
    const Record& r = records_[e];
    Package& p = lists_.entries_[e].second;
    p.list = r.list;
    p.description = ListText(r.description);
    auto list = [&](int k) { return r.count[k] == 0 ? StringList() : StringList(items + r.first[k], r.count[k]); };
    p.dependencies = list(0);
    p.neededBy = list(1);
    p.labels = list(2);
    p.removal = r.removal;
  }
  lists_.storage_ = std::move(storage_);
  return std::move(lists_);
}

}  // namespace vexa_core::vexa_lists
