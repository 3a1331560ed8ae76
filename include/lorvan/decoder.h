/*
 * lorvan decoder library (liblorvan-decoder): any number of independent
 * decoders, each behind a handle, for programs that decode many streams.
 * Every call says what it did with the frame.
 *
 *     lorvan_decoder *d = lorvan_decoder_create(1);
 *     int16_t pcm[LORVAN_DECODER_FRAME_SAMPLES];
 *     for (each 30 ms frame) {
 *         lorvan_outcome o = have_frame ? lorvan_decoder_decode(d, bytes, size, pcm)
 *                                       : lorvan_decoder_decode_lost(d, pcm);
 *         if (o.status != LORVAN_OK) { ... the frame was refused, pcm untouched ... }
 *         play(pcm);
 *     }
 *     lorvan_decoder_destroy(d);
 *
 * Plain C: no call throws, allocates after lorvan_decoder_create, or keeps
 * any state outside its handle. Threads: a handle is used by one thread at a
 * time (the caller locks if threads share one); different handles never
 * touch each other and run in parallel freely. The bytes are only read, and
 * only during the call.
 *
 * A decoder decodes exactly as the module's two entry points (lorvan.h) do.
 */
#ifndef LORVAN_DECODER_H
#define LORVAN_DECODER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(LORVAN_DECODER_BUILD_SHARED)
#    define LORVAN_DECODER_API __declspec(dllexport)
#  elif defined(LORVAN_DECODER_SHARED)
#    define LORVAN_DECODER_API __declspec(dllimport)
#  else
#    define LORVAN_DECODER_API
#  endif
#elif defined(__GNUC__)
#  define LORVAN_DECODER_API __attribute__((visibility("default")))
#else
#  define LORVAN_DECODER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Samples written for every frame, decoded or lost: 30 ms at 8 kHz. */
#define LORVAN_DECODER_FRAME_SAMPLES 240

/* Longest frame in bytes (6.3 kbit/s): a buffer of this size holds any frame. */
#define LORVAN_DECODER_MAX_FRAME_BYTES 24

/* The kind of a frame: its type field (the two lowest bits of its first
 * byte), or lost. */
enum {
  LORVAN_FRAME_6300 = 0,          /* active, multipulse, 24 bytes */
  LORVAN_FRAME_5300 = 1,          /* active, algebraic, 20 bytes */
  LORVAN_FRAME_SID = 2,           /* comfort-noise parameters, 4 bytes */
  LORVAN_FRAME_UNTRANSMITTED = 3, /* pause goes on, 1 byte */
  LORVAN_FRAME_LOST = 4           /* no frame: lorvan_decoder_decode_lost */
};

/* What the decoder did with the frame. */
enum {
  LORVAN_DECODED = 0,       /* an active frame, decoded */
  LORVAN_CONCEALED = 1,     /* an active frame with invalid values, concealed from the past */
  LORVAN_COMFORT_NOISE = 2, /* SID or untransmitted, or an invalid frame during a pause */
  LORVAN_FILLED_IN = 3,     /* a lost frame: the last output played backwards, fading */
  LORVAN_REFUSED = 4        /* nothing: see status */
};

/* Status of a call. */
enum {
  LORVAN_OK = 0,
  LORVAN_ERROR_NULL = -1,  /* a null handle, frame or pcm pointer */
  LORVAN_ERROR_SHORT = -2  /* fewer bytes than the frame's kind takes (frame_bytes) */
};

typedef struct lorvan_outcome {
  int32_t status;            /* LORVAN_OK or an error; on an error nothing was read past
                                what the check needed, nor written */
  int32_t kind;              /* LORVAN_FRAME_*; for LORVAN_ERROR_SHORT the kind of the first byte */
  int32_t treatment;         /* LORVAN_DECODED .. LORVAN_REFUSED */
  int32_t frame_bytes;       /* bytes the frame's kind takes (read, or missing for
                                LORVAN_ERROR_SHORT); 0 for lost and null */
  int32_t invalid_values;    /* invalid lag and gain codes found in the frame */
  int32_t histories_cleared; /* 1 when the frame left a non-finite value in the
                                signal histories, which were then cleared, so the
                                stream goes on from silence */
} lorvan_outcome;

typedef struct lorvan_decoder lorvan_decoder;

/* A new decoder, reset with `mode` (as lorvan_decoder_reset); NULL when
 * memory runs out. The only call that allocates. */
LORVAN_DECODER_API lorvan_decoder *lorvan_decoder_create(int mode);

/* Frees the decoder; NULL is ignored. */
LORVAN_DECODER_API void lorvan_decoder_destroy(lorvan_decoder *decoder);

/* Resets the decoder for a new stream. mode 0 announces 5.3 kbit/s, any
 * other value 6.3 kbit/s; each frame's type field decides its rate
 * regardless. Returns LORVAN_OK, or LORVAN_ERROR_NULL for a null handle. */
LORVAN_DECODER_API int lorvan_decoder_reset(lorvan_decoder *decoder, int mode);

/* Decodes the frame at bytes[0 .. size-1] into pcm[0 .. 239]. The frame's
 * kind (its first byte) gives its length; bytes past it are ignored. A null
 * pointer or a size short of the frame's length is refused with its status,
 * and neither the decoder nor pcm changes. Frames with invalid values are
 * concealed, not refused. */
LORVAN_DECODER_API lorvan_outcome lorvan_decoder_decode(lorvan_decoder *decoder, const uint8_t *bytes,
                                                        size_t size, int16_t *pcm);

/* Fills in a lost frame into pcm[0 .. 239] from the last output. The
 * decoding state is left as it was. */
LORVAN_DECODER_API lorvan_outcome lorvan_decoder_decode_lost(lorvan_decoder *decoder, int16_t *pcm);

/* Bytes a frame takes by its first byte: 24, 20, 4 or 1. */
LORVAN_DECODER_API int lorvan_frame_bytes(uint8_t first_byte);

/* A short English name of a LORVAN_FRAME_* kind or, for
 * lorvan_treatment_name, a treatment; "unknown" for other values. */
LORVAN_DECODER_API const char *lorvan_frame_kind_name(int kind);
LORVAN_DECODER_API const char *lorvan_treatment_name(int treatment);

#ifdef __cplusplus
}
#endif

#endif /* LORVAN_DECODER_H */
