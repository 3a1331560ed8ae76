// The encoder's C API (include/lorvan/encoder.h) over the encoder object.
#include "lorvan/encoder.h"

#include <cstdlib>
#include <new>

#include "encoder/frame_encoder.h"

struct lorvan_encoder {
  lorvan::encoder::Encoder encoder;
  bool started = false;  // a frame has been encoded: too late to prime
  bool faulted = false;  // its far end no longer follows it
};

static_assert(LORVAN_ENCODER_FRAME_SAMPLES == lorvan::kFrameSamples);
static_assert(LORVAN_ENCODER_LOOKAHEAD == lorvan::encoder::kLookahead);
static_assert(LORVAN_ENCODER_MAX_FRAME_BYTES == lorvan::kPacketBytes);
static_assert(LORVAN_ENCODER_ERROR_FAULT == lorvan::encoder::kFrameFault);

extern "C" {

int lorvan_encoder_create(int rate_bps, int dtx, lorvan_encoder** encoder) {
  if (encoder == nullptr) return LORVAN_ENCODER_ERROR_NULL;
  *encoder = nullptr;
  if (rate_bps != 6300 && rate_bps != 5300) return LORVAN_ENCODER_ERROR_RATE;
  // malloc and placement new: C hosts link the static library without the
  // C++ runtime.
  void* memory = std::malloc(sizeof(lorvan_encoder));
  if (memory == nullptr) return LORVAN_ENCODER_ERROR_MEMORY;
  lorvan_encoder* e = new (memory) lorvan_encoder;
  lorvan::encoder::InitEncoder(e->encoder, {rate_bps == 5300 ? lorvan::Rate5300 : lorvan::Rate6300, dtx != 0});
  *encoder = e;
  return LORVAN_ENCODER_OK;
}

void lorvan_encoder_destroy(lorvan_encoder* encoder) {
  if (encoder == nullptr) return;
  encoder->~lorvan_encoder();
  std::free(encoder);
}

int lorvan_encoder_prime(lorvan_encoder* encoder, const int16_t* pcm, size_t samples) {
  if (encoder == nullptr || pcm == nullptr) return LORVAN_ENCODER_ERROR_NULL;
  if (samples != LORVAN_ENCODER_LOOKAHEAD) return LORVAN_ENCODER_ERROR_SAMPLES;
  if (encoder->started) return LORVAN_ENCODER_ERROR_STATE;
  lorvan::encoder::PrimeEncoder(encoder->encoder, pcm);
  encoder->started = true;
  return LORVAN_ENCODER_OK;
}

int lorvan_encoder_encode(lorvan_encoder* encoder, const int16_t* pcm, size_t samples, uint8_t* frame,
                          size_t capacity) {
  if (encoder == nullptr || pcm == nullptr || frame == nullptr) return LORVAN_ENCODER_ERROR_NULL;
  if (samples != LORVAN_ENCODER_FRAME_SAMPLES) return LORVAN_ENCODER_ERROR_SAMPLES;
  if (capacity < LORVAN_ENCODER_MAX_FRAME_BYTES) return LORVAN_ENCODER_ERROR_BUFFER;
  if (encoder->faulted) return LORVAN_ENCODER_ERROR_FAULT;
  encoder->started = true;
  const int result = lorvan::encoder::EncodeFrame(encoder->encoder, pcm, frame);
  encoder->faulted = result == LORVAN_ENCODER_ERROR_FAULT;
  return result;
}

const char* lorvan_encoder_strerror(int result) {
  if (result > 0) return "a frame";
  switch (result) {
    case LORVAN_ENCODER_OK: return "success";
    case LORVAN_ENCODER_ERROR_NULL: return "null pointer";
    case LORVAN_ENCODER_ERROR_SAMPLES: return "wrong number of samples";
    case LORVAN_ENCODER_ERROR_RATE: return "rate is not 6300 or 5300 bit/s";
    case LORVAN_ENCODER_ERROR_BUFFER: return "frame buffer smaller than LORVAN_ENCODER_MAX_FRAME_BYTES";
    case LORVAN_ENCODER_ERROR_MEMORY: return "out of memory";
    case LORVAN_ENCODER_ERROR_STATE: return "the encoder can only be primed before its first frame";
    case LORVAN_ENCODER_ERROR_FAULT: return "internal fault: the encoder chose a frame it cannot write";
    default: return "unknown result";
  }
}

}  // extern "C"
