// Tests of the content hash: any one changed byte changes it, at every length and position.
#include "core/utils/hash.hpp"

#include <gtest/gtest.h>

#include <string>

using vexa_core::utils::content_hash;

TEST(ContentHash, EveryChangedByteChangesTheHash) {
  // Lengths around the 32-byte block and the 8-byte word, so every path of the loop is crossed.
  for (std::size_t length = 0; length <= 80; ++length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    const auto base = content_hash(text);
    for (std::size_t at = 0; at < length; ++at) {
      for (unsigned mask = 1; mask < 256; mask <<= 1) {
        std::string changed = text;
        changed[at] = static_cast<char>(changed[at] ^ mask);
        EXPECT_NE(content_hash(changed), base) << "length " << length << ", byte " << at << " ^ " << mask;
      }
    }
  }
}

TEST(ContentHash, LengthCountsEvenForZeroBytes) {
  // A tail of zero bytes is padded with zeros: only the length tells these apart.
  for (std::size_t length = 0; length < 40; ++length)
    EXPECT_NE(content_hash(std::string(length, '\0')), content_hash(std::string(length + 1, '\0'))) << length;
}
