#include "excitation/excitation.h"

namespace lorvan {

int16_t NextRandom(uint16_t& seed) {
  seed = static_cast<uint16_t>(seed * 521u + 259u);
  return static_cast<int16_t>(seed);
}

}  // namespace lorvan
