// A fast 64-bit content hash for telling files apart from damaged or replaced copies (not for
// defending against someone who crafts collisions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa_core::utils {

// The hash of `bytes`. Changing any one 8-byte word of the input (so any single byte) always
// changes the hash: every step is a bijection of the state for a fixed word.
std::uint64_t content_hash(std::string_view bytes);

// The first `digits` (1 to 16) lowercase hexadecimal digits of content_hash: a short name for
// text that cannot be a file name itself.
std::string content_hash_hex(std::string_view bytes, int digits = 16);

}  // namespace vexa_core::utils
