// The module's two entry points, driving the one decoder of the process.
#include "interface/decoder.h"
#include "lorvan/lorvan.h"

#if defined(_WIN32) && defined(LORVAN_MODULE)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Lives as long as the module is loaded; holds its arrays inline, so loading
// cannot fail.
lorvan::Decoder process_decoder;

}  // namespace

extern "C" LORVAN_API int LORVAN_CALL INITdec(short mode) {
  return lorvan::InitDecoder(process_decoder, mode);
}

extern "C" LORVAN_API short LORVAN_CALL DecSoundFrame(const short* packet, short* pcm) {
  return lorvan::DecodeSoundFrame(process_decoder, packet, pcm);
}

#if defined(_WIN32) && defined(LORVAN_MODULE)
// Attaching to a process creates the decoder in its freshly loaded state
// (reset by INITdec before the first frame). Its storage is part of the
// module's image, so detaching has nothing to free: the loader unmaps it.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) process_decoder = lorvan::Decoder{};
  return TRUE;
}
#endif
