/*
 * lorvan: decoder of the dual-rate speech bitstream (6.3 kbit/s multipulse
 * and 5.3 kbit/s algebraic frames, SID and untransmitted frames) into
 * 16-bit PCM at 8 kHz, 240 samples per 30 ms frame.
 *
 * The module has exactly two entry points, which drive one decoder held
 * inside the module for the whole process:
 *
 *     short pcm[LORVAN_FRAME_SAMPLES];
 *     INITdec(1);                          // new stream
 *     for (each 30 ms frame) {
 *         if (have_frame) DecSoundFrame(frame_words, pcm);
 *         else            DecSoundFrame(NULL, pcm);   // lost frame
 *         play(pcm);
 *     }
 *
 * Neither entry point is re-entrant: call them from one thread at a time,
 * and decode one stream at a time per process. Both always succeed.
 */
#ifndef LORVAN_LORVAN_H
#define LORVAN_LORVAN_H

/* On 32-bit Windows both entry points use the C calling convention (cdecl):
 * the caller removes the arguments. */
#if defined(_WIN32)
#  define LORVAN_API
#  define LORVAN_CALL __cdecl
#elif defined(__GNUC__)
#  define LORVAN_API __attribute__((visibility("default")))
#else
#  define LORVAN_API
#endif
#ifndef LORVAN_CALL
#  define LORVAN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Samples written by every DecSoundFrame call. */
#define LORVAN_FRAME_SAMPLES 240

/* Largest frame in bytes (a 6.3 kbit/s frame): a packet buffer of this size
 * is always enough. */
#define LORVAN_MAX_FRAME_BYTES 24

/*
 * Resets the decoder for a new stream; call it before the first frame and
 * between streams. mode 0 announces 5.3 kbit/s, any other value 6.3 kbit/s;
 * the frame-type field of each frame decides its rate regardless. Clears the
 * lost-frame fill-in as well. Returns 0.
 */
LORVAN_API int LORVAN_CALL INITdec(short mode);

/*
 * Decodes one 30 ms frame into pcm[0..239].
 *
 * packet: the frame as stored in 16-bit words, first byte first. The two
 *   lowest bits of its first byte give its kind and length:
 *     0  6.3 kbit/s active frame  24 bytes  returns 12
 *     1  5.3 kbit/s active frame  20 bytes  returns 10
 *     2  SID (comfort noise)       4 bytes  returns 2
 *     3  untransmitted frame       2 bytes  returns 1
 *   Exactly that many bytes are read; the buffer is never written.
 *   NULL marks a lost frame: the last output is replayed backwards with a
 *   decaying gain, and the decoder's state is left as it was. Returns 1.
 * pcm: 240 samples, all of which are written.
 *
 * Returns the frame's length in 16-bit words, so a host walking a buffer of
 * frames advances by the result. Frames with invalid parameters are
 * concealed, never rejected.
 */
LORVAN_API short LORVAN_CALL DecSoundFrame(const short *packet, short *pcm);

#ifdef __cplusplus
}
#endif

#endif /* LORVAN_LORVAN_H */
