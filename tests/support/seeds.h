#ifndef LORVAN_TESTS_SUPPORT_SEEDS_H
#define LORVAN_TESTS_SUPPORT_SEEDS_H

#include <cstdint>

namespace lorvan::test {

// The 16-bit generator state after `steps` steps of seed * 521 + 259 modulo
// 65536, worked out here rather than by the decoder's own generator.
inline uint16_t SeedAfter(uint16_t seed, int steps) {
  uint32_t s = seed;
  for (int k = 0; k < steps; ++k) s = (s * 521u + 259u) % 65536u;
  return static_cast<uint16_t>(s);
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_SEEDS_H
