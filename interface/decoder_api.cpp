// The handle API of lorvan/decoder.h over the C++ front.
#include <cstdlib>
#include <new>

#include "interface/decoder.h"
#include "lorvan/decoder.h"

struct lorvan_decoder {
  lorvan::Decoder decoder;
};

namespace {

lorvan_outcome Refused(int32_t status, int32_t kind, int32_t frame_bytes) {
  lorvan_outcome outcome{};
  outcome.status = status;
  outcome.kind = kind;
  outcome.treatment = LORVAN_REFUSED;
  outcome.frame_bytes = frame_bytes;
  return outcome;
}

}  // namespace

extern "C" {

// malloc and free, so that a C program linking the static library needs no
// C++ runtime; the decoder is a plain record.
lorvan_decoder* lorvan_decoder_create(int mode) {
  void* memory = std::malloc(sizeof(lorvan_decoder));
  if (memory == nullptr) return nullptr;
  auto* handle = new (memory) lorvan_decoder;
  lorvan::InitDecoder(handle->decoder, static_cast<int16_t>(mode == 0 ? 0 : 1));
  return handle;
}

void lorvan_decoder_destroy(lorvan_decoder* decoder) {
  if (decoder == nullptr) return;
  decoder->~lorvan_decoder();
  std::free(decoder);
}

int lorvan_decoder_reset(lorvan_decoder* decoder, int mode) {
  if (decoder == nullptr) return LORVAN_ERROR_NULL;
  lorvan::InitDecoder(decoder->decoder, static_cast<int16_t>(mode == 0 ? 0 : 1));
  return LORVAN_OK;
}

lorvan_outcome lorvan_decoder_decode(lorvan_decoder* decoder, const uint8_t* bytes, size_t size, int16_t* pcm) {
  if (decoder == nullptr || bytes == nullptr || pcm == nullptr) return Refused(LORVAN_ERROR_NULL, -1, 0);
  if (size == 0) return Refused(LORVAN_ERROR_SHORT, -1, 1);
  const int needed = lorvan::FrameBytesOf(bytes[0]);
  if (size < static_cast<size_t>(needed)) return Refused(LORVAN_ERROR_SHORT, lorvan::TypeFieldOf(bytes[0]), needed);
  return lorvan::DecodeFrame(decoder->decoder, bytes, pcm);
}

lorvan_outcome lorvan_decoder_decode_lost(lorvan_decoder* decoder, int16_t* pcm) {
  if (decoder == nullptr || pcm == nullptr) return Refused(LORVAN_ERROR_NULL, LORVAN_FRAME_LOST, 0);
  return lorvan::DecodeFrame(decoder->decoder, nullptr, pcm);
}

int lorvan_frame_bytes(uint8_t first_byte) { return lorvan::FrameBytesOf(first_byte); }

const char* lorvan_frame_kind_name(int kind) {
  static const char* const kNames[] = {"6.3 kbit/s", "5.3 kbit/s", "SID", "untransmitted", "lost"};
  return kind >= 0 && kind <= LORVAN_FRAME_LOST ? kNames[kind] : "unknown";
}

const char* lorvan_treatment_name(int treatment) {
  static const char* const kNames[] = {"speech", "erased", "comfort noise", "lost", "refused"};
  return treatment >= 0 && treatment <= LORVAN_REFUSED ? kNames[treatment] : "unknown";
}

}  // extern "C"
