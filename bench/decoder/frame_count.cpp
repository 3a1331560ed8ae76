// Decodes a fixed number of frames of one kind (or runs the floor kernel, or
// the decoder's frame filters on the floor's frame, as often), for an
// instruction count that does not depend on timing:
//   valgrind --tool=callgrind --toggle-collect='lorvan::DecodeSoundFrame(*'
//            lorvan_decoder_count mixed 3000
// Usage: lorvan_decoder_count KIND|floor|filters FRAMES (0 FRAMES: the set-up alone, to subtract)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/decoder/floor.h"
#include "bench/decoder/workload.h"
#include "synthesis/frame_filters.h"

using namespace lorvan;
using namespace lorvan::bench;

int main(int argc, char** argv) {
  FrameKind kind{};
  const std::string name = argc == 3 ? argv[1] : "";
  char* end = nullptr;
  const long frames = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
  const bool kernel = name == "floor" || name == "filters";
  if (frames < 0 || *end != '\0' || (!kernel && !KindByName(name, kind))) {
    std::fprintf(stderr, "usage: %s KIND|floor|filters FRAMES (KIND:", argv[0]);
    for (const KindName& k : kKindNames) std::fprintf(stderr, " %s", k.name);
    std::fprintf(stderr, ")\n");
    return 2;
  }
  unsigned long checksum = 0;
  if (name == "floor") {
    const FloorFrame frame = MakeFloorFrame(11);
    FloorMemory memory;
    for (long i = 0; i < frames; ++i) {
      FloorKernel(memory, frame);
      checksum += static_cast<unsigned long>(static_cast<long>(memory.post[9]));
    }
  } else if (name == "filters") {
    const FloorFrame frame = MakeFloorFrame(11);
    DecoderState s{};
    int16_t pcm[kFrameSamples];
    for (long i = 0; i < frames; ++i) {
      FilterFrame(s.filters, frame.excitation, frame.lpc_coeffs, 1, pcm);
      std::memmove(s.filters.synth_buf, s.filters.synth_buf + kFrameSamples, kFilterMemory * sizeof(float));
      std::memmove(s.filters.post_buf, s.filters.post_buf + kFrameSamples, kFilterMemory * sizeof(float));
      checksum = checksum * 31 + static_cast<uint16_t>(pcm[i % kFrameSamples]);
    }
  } else {
    Workload w = MakeWorkload(kind);
    int16_t pcm[kFrameSamples];
    for (long i = 0; i < frames; ++i) {
      DecodeNext(w, pcm);
      checksum = checksum * 31 + static_cast<uint16_t>(pcm[i % kFrameSamples]);
    }
  }
  std::printf("%s: %ld frames, checksum %lu\n", name.c_str(), frames, checksum);
  return 0;
}
