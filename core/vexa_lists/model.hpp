// Debloat list records: Package, ListKind, Removal and the DebloatLists map.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa_core::vexa_lists {

enum class ListKind { All, Aosp, Carrier, Google, Misc, Oem, Pending, Unlisted };
enum class Removal { Recommended, Advanced, Expert, Unsafe, Unlisted, All };

// "All lists", "aosp", ..., "unlisted".
std::string_view display_text(ListKind kind);
// "Recommended", ..., "Unlisted", "All removals".
std::string_view display_text(Removal removal);

struct Package {
  ListKind list = ListKind::Unlisted;
  std::string description;
  std::vector<std::string> dependencies;
  std::vector<std::string> neededBy;
  std::vector<std::string> labels;
  Removal removal = Removal::Unlisted;
};

// Hashed map from exact package name to its record.
struct StringHash {
  using is_transparent = void;
  // Deliberately not noexcept: libstdc++ then keeps each key's hash in its node, so lookups and
  // inserts compare stored hashes instead of re-hashing every key along a bucket chain.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using DebloatLists = std::unordered_map<std::string, Package, StringHash, std::equal_to<>>;

// The entry of that exact name, or nullptr when the package is unlisted.
inline const Package* find_package(const DebloatLists& lists, std::string_view name) {
  auto it = lists.find(name);
  return it == lists.end() ? nullptr : &it->second;
}

}  // namespace vexa_core::vexa_lists
