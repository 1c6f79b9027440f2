// Compact images of a debloat list map: flat records with texts as offsets, no pointers, so an
// image is used where it lies (compiled into the program, or mapped from the cache directory).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

// What an image was made from: the size and modification time of the list file (zero for the
// built-in list). An index whose stamp differs from its list file's is out of date.
struct ImageStamp {
  std::uint64_t size = 0;
  std::int64_t time = 0;
  friend bool operator==(const ImageStamp&, const ImageStamp&) = default;
};

// The image of a map, entries in the map's order. An image of the same map is the same bytes.
std::string encode_image(const DebloatLists& lists, ImageStamp stamp);

// Checks every part of an image read from outside (its layout, sizes, offsets and enumeration
// values, the index's slots and the UTF-8 of its texts) and gives the stamp it was made for.
// `bytes` must start on an 8-byte boundary.
std::expected<ImageStamp, std::string> check_image(std::string_view bytes);

// The map over an image that check_image accepted (or that the build made and checked). Entries
// are built from it on first use; `owner` keeps the bytes alive as long as the map or a copy lives.
DebloatLists map_over_image(std::string_view bytes, std::shared_ptr<const void> owner);

}  // namespace vexa_core::vexa_lists
