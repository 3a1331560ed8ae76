// The module's two entry points, driving the one decoder of the process.
#include "interface/decoder.h"
#include "lorvan/lorvan.h"

namespace {

// Lives as long as the module is loaded; holds its arrays inline, so loading
// cannot fail.
lorvan::Decoder process_decoder;

}  // namespace

extern "C" LORVAN_API int INITdec(short mode) { return lorvan::InitDecoder(process_decoder, mode); }

extern "C" LORVAN_API short DecSoundFrame(const short* packet, short* pcm) {
  return lorvan::DecodeSoundFrame(process_decoder, packet, pcm);
}
