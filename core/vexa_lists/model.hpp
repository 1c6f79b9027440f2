// Debloat list records: Package, ListKind, Removal and the DebloatLists map (flat, read-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa_core::vexa_lists {

enum class ListKind { All, Aosp, Carrier, Google, Misc, Oem, Pending, Unlisted };
enum class Removal { Recommended, Advanced, Expert, Unsafe, Unlisted, All };

// "All lists", "aosp", ..., "unlisted".
std::string_view display_text(ListKind kind);
// "Recommended", ..., "Unlisted", "All removals".
std::string_view display_text(Removal removal);

// A text of a loaded list. It points into storage that the DebloatLists it came from shares, so
// it stays valid as long as that map (or a copy of it) lives; it converts to std::string where an
// owned copy is wanted.
struct ListText : std::string_view {
  constexpr ListText() = default;
  constexpr ListText(std::string_view text) : std::string_view(text) {}
  constexpr ListText(const char* text, std::size_t size) : std::string_view(text, size) {}
  operator std::string() const { return std::string(data(), size()); }
  friend std::string operator+(const std::string& a, ListText b) { return a + std::string(b); }
  friend std::string operator+(std::string&& a, ListText b) { return std::move(a.append(b.data(), b.size())); }
  friend std::string operator+(const char* a, ListText b) { return std::string(a) + std::string(b); }
  friend std::string operator+(ListText a, const std::string& b) { return std::string(a) + b; }
  friend std::string operator+(ListText a, const char* b) { return std::string(a) + b; }
};

// The strings of one record field ("dependencies", "neededBy", "labels"), read-only.
class StringList {
 public:
  using value_type = ListText;
  using const_iterator = const ListText*;
  using iterator = const_iterator;

  constexpr StringList() = default;
  constexpr StringList(const ListText* items, std::size_t count) : items_(items), count_(count) {}

  const_iterator begin() const { return items_; }
  const_iterator end() const { return items_ + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const ListText& operator[](std::size_t i) const { return items_[i]; }
  const ListText& front() const { return items_[0]; }
  const ListText& back() const { return items_[count_ - 1]; }
  std::vector<std::string> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const StringList& a, const StringList& b) {
    if (a.count_ != b.count_) return false;
    for (std::size_t i = 0; i < a.count_; ++i)
      if (a.items_[i] != b.items_[i]) return false;
    return true;
  }
  friend bool operator==(const StringList& a, const std::vector<std::string>& b) {
    if (a.count_ != b.size()) return false;
    for (std::size_t i = 0; i < a.count_; ++i)
      if (a.items_[i] != b[i]) return false;
    return true;
  }

 private:
  const ListText* items_ = nullptr;
  std::size_t count_ = 0;
};

struct Package {
  ListKind list = ListKind::Unlisted;
  ListText description;
  StringList dependencies;
  StringList neededBy;
  StringList labels;
  Removal removal = Removal::Unlisted;
};

using ListEntry = std::pair<ListText, Package>;

// What the entries and texts of a parsed map live in; the parser keeps its buffers in a derived type.
struct ListStorage {
  virtual ~ListStorage() = default;
  std::vector<ListText> items;  // the strings of every StringList, one after the other
  std::vector<ListEntry> entries;
  std::vector<std::uint64_t> slots;
};

class ListsBuilder;

// Storage whose entries are made on first use: a map over a compact image (the built-in list, or
// the index kept beside the cache file) builds only the records that are looked at.
struct LazyEntries {
  virtual ~LazyEntries() = default;
  // The entry of that name, built if it was not yet; nullptr when there is none.
  virtual const ListEntry* find(std::string_view name) = 0;
  // Builds every entry that is not built yet.
  virtual void build_all() = 0;
};

// The map from exact package name to its record: one flat array of entries in the order of first
// appearance and an open-addressing index over it. Slots hold the upper half of the name's hash
// and the entry index + 1 (0 when free); they are a power of two in number, at most half full.
// A parsed map keeps both, and its texts, in storage that its copies share; a map over a compact
// image builds its entries from the image when they are first used. A map and its copies are used
// from one thread.
class DebloatLists {
 public:
  using value_type = ListEntry;
  using const_iterator = const ListEntry*;
  using iterator = const_iterator;

  DebloatLists() = default;
  DebloatLists(const DebloatLists&) = default;
  DebloatLists& operator=(const DebloatLists&) = default;
  // A moved-from map is empty (its views would outlive the storage it gave away).
  DebloatLists(DebloatLists&& other) noexcept { *this = std::move(other); }
  DebloatLists& operator=(DebloatLists&& other) noexcept {
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    slots_ = std::exchange(other.slots_, nullptr);
    slot_count_ = std::exchange(other.slot_count_, 0);
    lazy_ = std::exchange(other.lazy_, nullptr);
    storage_ = std::move(other.storage_);
    return *this;
  }
  // A map whose `size` entries are built on first use into `entries` by `lazy`; `storage` owns
  // both and is shared by the map's copies.
  static DebloatLists over_lazy_entries(const ListEntry* entries, std::size_t size, LazyEntries* lazy,
                                        std::shared_ptr<const ListStorage> storage) {
    DebloatLists lists;
    lists.entries_ = entries;
    lists.size_ = size;
    lists.lazy_ = lazy;
    lists.storage_ = std::move(storage);
    return lists;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const {
    if (lazy_ != nullptr) lazy_->build_all();
    return entries_;
  }
  const_iterator end() const { return entries_ + size_; }
  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }

 private:
  friend class ListsBuilder;
  const ListEntry* entries_ = nullptr;
  std::size_t size_ = 0;
  const std::uint64_t* slots_ = nullptr;
  std::size_t slot_count_ = 0;
  LazyEntries* lazy_ = nullptr;  // set for a map over a compact image; lives in storage_
  std::shared_ptr<const ListStorage> storage_;
};

// Fills a DebloatLists; used by the parser. Texts handed to it must live in `storage`.
class ListsBuilder {
 public:
  struct Record {
    ListKind list = ListKind::Unlisted;
    std::string_view description;
    // First item and count of dependencies, neededBy and labels in storage->items.
    std::uint32_t first[3] = {0, 0, 0};
    std::uint32_t count[3] = {0, 0, 0};
    Removal removal = Removal::Unlisted;
  };

  ListsBuilder(std::shared_ptr<ListStorage> storage, std::size_t expected_entries);
  ListStorage& storage() { return *storage_; }
  std::uint32_t item_count() const { return static_cast<std::uint32_t>(storage_->items.size()); }
  void add_item(std::string_view text) { storage_->items.emplace_back(text); }
  // Adds the record, or replaces the record of the same name.
  void add(std::string_view name, const Record& record);
  DebloatLists finish() &&;

 private:
  void grow();
  std::shared_ptr<ListStorage> storage_;
  std::vector<std::uint64_t> slots_;
  std::vector<std::string_view> names_;
  std::vector<Record> records_;
};

// The hash the index uses (the build-time table generator uses it too).
std::uint64_t name_hash(std::string_view name);
// Slots for `count` entries: a power of two, at least 16 and at least twice the count.
std::size_t slot_count_for(std::size_t count);
// Entry index + 1 with the hash's upper half, as a slot holds it.
inline std::uint64_t slot_value(std::uint64_t hash, std::size_t index) {
  return (hash & 0xFFFFFFFF00000000ull) | (index + 1);
}

inline DebloatLists::const_iterator DebloatLists::find(std::string_view name) const {
  if (lazy_ != nullptr) {
    const ListEntry* entry = lazy_->find(name);
    return entry != nullptr ? entry : end();
  }
  if (slot_count_ == 0) return end();
  const std::size_t mask = slot_count_ - 1;
  const std::uint64_t hash = name_hash(name);
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ull;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return end();
    const std::size_t index = static_cast<std::uint32_t>(slot);
    if ((slot & 0xFFFFFFFF00000000ull) == tag && entries_[index - 1].first == name) return entries_ + (index - 1);
  }
}

// The entry of that exact name, or nullptr when the package is unlisted.
inline const Package* find_package(const DebloatLists& lists, std::string_view name) {
  auto it = lists.find(name);
  return it == lists.end() ? nullptr : &it->second;
}

}  // namespace vexa_core::vexa_lists
