// A codec plugin for Wireshark 4.0's RTP player: decodes the payloads of
// RTP payload type 4 into 16-bit samples at 8 kHz, one decoder a stream.

#include <glib.h>

#include <cstring>

#include <epan/rtp_pt.h>
#include <epan/value_string.h>
#include <wsutil/codecs.h>

#include "lorvan/decoder.h"
#include "tools/io/rtp.h"

#ifndef LORVAN_PLUGIN_VERSION
#error "LORVAN_PLUGIN_VERSION must be defined by the build"
#endif

namespace {

constexpr guint32 kPayloadType = 4;
constexpr size_t kFrameBytesOut = LORVAN_DECODER_FRAME_SAMPLES * sizeof(int16_t);

void* InitContext() { return lorvan_decoder_create(1); }

void ReleaseContext(void* context) { lorvan_decoder_destroy(static_cast<lorvan_decoder*>(context)); }

unsigned Channels(void*) { return 1; }

// The player takes this as the stream's RTP clock rate too.
unsigned Frequency(void*) { return 8000; }

// Called twice a packet: with a null output for the bytes the payload
// decodes to (which leaves the decoder as it is), then to decode. Frames
// after one the payload cuts short are not there; a payload without a whole
// frame gives nothing, which the player skips.
size_t Decode(void* context, const void* input, size_t input_size, void* output, size_t* output_size) {
  if (input == nullptr) return 0;
  const auto* payload = static_cast<const uint8_t*>(input);
  const lorvan::tools::WholeFrames whole = lorvan::tools::CountWholeFrames(payload, input_size);
  if (output == nullptr || output_size == nullptr) return whole.frames * kFrameBytesOut;
  if (context == nullptr) {
    *output_size = 0;
    return 0;
  }
  auto* decoder = static_cast<lorvan_decoder*>(context);
  // A buffer smaller than asked for takes the frames that fit.
  const size_t room = *output_size / kFrameBytesOut;
  auto* out = static_cast<uint8_t*>(output);
  size_t written = 0;
  size_t offset = 0;
  for (size_t n = 0; n < room; ++n) {
    const size_t bytes = lorvan::tools::PayloadFrameAt(payload, whole.bytes, offset);
    if (bytes == 0) break;
    int16_t pcm[LORVAN_DECODER_FRAME_SAMPLES];
    // Never refused: the split hands over whole frames only.
    if (lorvan_decoder_decode(decoder, payload + offset, bytes, pcm).status != LORVAN_OK) break;
    std::memcpy(out + written, pcm, sizeof pcm);
    written += sizeof pcm;
    offset += bytes;
  }
  *output_size = written;
  return written;
}

// The player looks a static payload type up by the name Wireshark's own table
// gives it, and a stream SDP described by its encoding name, the same in
// upper case. The registry keeps the name pointers: both live as long as the
// process.
void RegisterCodecs() {
  const char* name = try_val_to_str_ext(kPayloadType, &rtp_payload_type_short_vals_ext);
  if (name == nullptr) return;
  register_codec(name, InitContext, ReleaseContext, Channels, Frequency, Decode);
  static char* const upper = g_ascii_strup(name, -1);
  if (std::strcmp(upper, name) != 0) register_codec(upper, InitContext, ReleaseContext, Channels, Frequency, Decode);
}

const codecs_plugin kPlugin = {RegisterCodecs};

}  // namespace

// What Wireshark's plugin loader looks up by name; it refuses another minor
// version. (extern "C" on each: a const at namespace scope is otherwise local.)
extern "C" WS_DLL_PUBLIC_DEF const char plugin_version[] = LORVAN_PLUGIN_VERSION;
extern "C" WS_DLL_PUBLIC_DEF const int plugin_want_major = 4;
extern "C" WS_DLL_PUBLIC_DEF const int plugin_want_minor = 0;
extern "C" WS_DLL_PUBLIC_DEF void plugin_register(void) { codecs_register_plugin(&kPlugin); }
