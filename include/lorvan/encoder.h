/* lorvan encoder: 8 kHz 16-bit speech into the frames lorvan's decoder reads.
 *
 * Library liblorvan-encoder (shared and static; CMake: lorvan::lorvan_encoder
 * or lorvan::lorvan_encoder_static; pkg-config: lorvan-encoder). Plain C, no
 * exceptions cross it, nothing allocated after lorvan_encoder_create. Every
 * encoder is an object of its own: any number run side by side, each from
 * one thread at a time.
 *
 *   lorvan_encoder *enc;
 *   if (lorvan_encoder_create(6300, 0, &enc) != LORVAN_ENCODER_OK) ...;
 *   unsigned char frame[LORVAN_ENCODER_MAX_FRAME_BYTES];
 *   int n = lorvan_encoder_encode(enc, pcm, LORVAN_ENCODER_FRAME_SAMPLES, frame, sizeof frame);
 *   if (n > 0) send(frame, n);           // 24, 20, 4 or 1 bytes
 *   lorvan_encoder_destroy(enc);
 */
#ifndef LORVAN_ENCODER_H
#define LORVAN_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(LORVAN_ENCODER_BUILD_SHARED)
#define LORVAN_ENCODER_API __declspec(dllexport)
#elif defined(__GNUC__)
#define LORVAN_ENCODER_API __attribute__((visibility("default")))
#else
#define LORVAN_ENCODER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Samples each lorvan_encoder_encode call takes: 30 ms at 8 kHz. */
#define LORVAN_ENCODER_FRAME_SAMPLES 240
/* Samples the encoder looks ahead of a frame (7.5 ms). */
#define LORVAN_ENCODER_LOOKAHEAD 60
/* Room for any frame: 24 bytes at 6.3 kbit/s, 20 at 5.3, 4 SID, 1 untransmitted. */
#define LORVAN_ENCODER_MAX_FRAME_BYTES 24

/* Results: a frame's length (> 0) or one of these (<= 0). */
#define LORVAN_ENCODER_OK 0
#define LORVAN_ENCODER_ERROR_NULL (-1)       /* a null encoder, sample or output pointer */
#define LORVAN_ENCODER_ERROR_SAMPLES (-2)    /* not the number of samples the call takes */
#define LORVAN_ENCODER_ERROR_RATE (-3)       /* a rate other than 6300 or 5300 */
#define LORVAN_ENCODER_ERROR_BUFFER (-4)     /* output room under LORVAN_ENCODER_MAX_FRAME_BYTES */
#define LORVAN_ENCODER_ERROR_MEMORY (-5)     /* no memory for the encoder */
#define LORVAN_ENCODER_ERROR_STATE (-6)      /* lorvan_encoder_prime after the first frame */
#define LORVAN_ENCODER_ERROR_FAULT (-7)      /* the encoder chose a frame it cannot write (its own
                                                fault); it writes no more frames: destroy it */

typedef struct lorvan_encoder lorvan_encoder;

/* A new encoder into *encoder: rate_bps 6300 (multipulse frames) or 5300
 * (algebraic frames); dtx non-zero for silence compression (SID frames at
 * the start of a pause and when its background changes, untransmitted
 * frames otherwise). Returns LORVAN_ENCODER_OK, or an error with *encoder
 * set to NULL (when encoder itself is not NULL). */
LORVAN_ENCODER_API int lorvan_encoder_create(int rate_bps, int dtx, lorvan_encoder **encoder);

/* Releases an encoder; NULL is ignored. */
LORVAN_ENCODER_API void lorvan_encoder_destroy(lorvan_encoder *encoder);

/* Optional, before the first frame: the signal's first LORVAN_ENCODER_LOOKAHEAD
 * samples (`samples` must be that). Primed, frame k describes signal samples
 * 240k .. 240k+239 and the following encode calls take the signal from sample
 * 60 on, so the decoded output lines up with the signal; unprimed, each frame
 * describes the 240 samples from 60 before those it is given (the output is
 * 60 samples late). Returns LORVAN_ENCODER_OK or an error. */
LORVAN_ENCODER_API int lorvan_encoder_prime(lorvan_encoder *encoder, const int16_t *pcm, size_t samples);

/* Encodes the next LORVAN_ENCODER_FRAME_SAMPLES samples (`samples` must be
 * that) into frame[0 .. capacity-1], which needs room for
 * LORVAN_ENCODER_MAX_FRAME_BYTES bytes. Returns the frame's length (24 or 20
 * for speech, 4 for SID, 1 for an untransmitted frame: a host that stores
 * frames in 16-bit words pads that byte to a word), or an error, in which
 * case nothing was encoded and the encoder is as before. */
LORVAN_ENCODER_API int lorvan_encoder_encode(lorvan_encoder *encoder, const int16_t *pcm, size_t samples,
                                             uint8_t *frame, size_t capacity);

/* A short English description of a result of the calls above. */
LORVAN_ENCODER_API const char *lorvan_encoder_strerror(int result);

#ifdef __cplusplus
}
#endif

#endif /* LORVAN_ENCODER_H */
