// The content hash: four independent lanes of multiply-rotate steps, folded and mixed at the end.
#include "core/utils/hash.hpp"

#include <bit>
#include <cstring>

namespace vexa_core::utils {
namespace {

constexpr std::uint64_t kMulA = 0x9E3779B97F4A7C15ull;  // odd, so multiplying is a bijection
constexpr std::uint64_t kMulB = 0xC2B2AE3D27D4EB4Full;

// For a fixed lane, a bijection of the word; for a fixed word, a bijection of the lane.
inline std::uint64_t step(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane ^ (word * kMulA), 31) * kMulB;
}

inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

std::uint64_t content_hash(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // Independent lanes let the multiplies of neighbouring words overlap.
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  while (n >= 32) {
    for (int k = 0; k < 4; ++k) lanes[k] = step(lanes[k], word_at(p + 8 * k));
    p += 32;
    n -= 32;
  }
  std::uint64_t h = bytes.size() * kMulB;
  for (std::uint64_t lane : lanes) h = step(h, lane);
  while (n >= 8) {
    h = step(h, word_at(p));
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = step(h, tail);
  }
  // Final mix (xorshift and odd multiplies are bijections): every input bit reaches every output bit.
  h ^= h >> 33;
  h *= kMulA;
  h ^= h >> 29;
  h *= kMulB;
  h ^= h >> 32;
  return h;
}

std::string content_hash_hex(std::string_view bytes, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t h = content_hash(bytes);
  std::string text;
  for (int i = 0; i < digits && i < 16; ++i) text += kHex[(h >> (60 - 4 * i)) & 0xF];
  return text;
}

}  // namespace vexa_core::utils
