// Compact images of a debloat list map: flat records with texts as offsets, no pointers, so an
// image is used where it lies (compiled into the program, or read from the cache directory).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

// What an image was made from: the size, modification time and content hash
// (utils::content_hash) of the list file (zero for the built-in list). An index whose stamp
// differs from its list file's is out of date; the hash catches a file replaced by another of the
// same size and time.
struct ImageStamp {
  std::uint64_t size = 0;
  std::int64_t time = 0;
  std::uint64_t source_hash = 0;
  friend bool operator==(const ImageStamp&, const ImageStamp&) = default;
};

// The image of a map, entries in the map's order. An image of the same map is the same bytes.
std::string encode_image(const DebloatLists& lists, ImageStamp stamp);

// Checks every part of an image read from outside (its checksum over the whole image, its layout,
// sizes, offsets and enumeration values, the index's slots against the names they lead to, names
// given twice, and the UTF-8 of its texts) and gives the stamp it was made for. Only an image
// that could have come from encode_image passes.
std::expected<ImageStamp, std::string> check_image(std::string_view bytes);

// Writes the checksum of the image into its header (encode_image does this; tests use it to make
// an image whose checksum is right and whose content is not).
void seal_image(std::string& image);

// The map over an image that check_image accepted (or that the build made and checked). Entries
// are built from it on first use; `owner` keeps the bytes alive as long as the map or a copy lives.
DebloatLists map_over_image(std::string_view bytes, std::shared_ptr<const void> owner);

}  // namespace vexa_core::vexa_lists
