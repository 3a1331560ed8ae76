/* A C host of the encoder library: encodes a made-up signal (a falling
 * buzz over noise, with a pause) at both rates, with silence compression at
 * 5.3 kbit/s, and writes the frames one after another to OUT.
 * Usage: encode_host OUT */
#include <lorvan/encoder.h>

#include <stdio.h>

static int16_t next_sample(unsigned *seed, int n) {
  *seed = *seed * 1103515245u + 12345u;
  int noise = (int)((*seed >> 16) & 0x3ff) - 512;
  int period = 40 + n / 400;
  int buzz = (n % 9600) < 6000 ? ((n % period) < 3 ? 6000 : -300) : 0;
  return (int16_t)(buzz + noise / 4);
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *out = fopen(argv[1], "wb");
  if (!out) return 1;
  const int modes[3][2] = {{6300, 0}, {5300, 0}, {5300, 1}};
  for (int m = 0; m < 3; ++m) {
    lorvan_encoder *enc;
    int r = lorvan_encoder_create(modes[m][0], modes[m][1], &enc);
    if (r != LORVAN_ENCODER_OK) {
      fprintf(stderr, "create: %s\n", lorvan_encoder_strerror(r));
      return 1;
    }
    unsigned seed = 1;
    int n = 0;
    for (int f = 0; f < 60; ++f) {
      int16_t pcm[LORVAN_ENCODER_FRAME_SAMPLES];
      for (int i = 0; i < LORVAN_ENCODER_FRAME_SAMPLES; ++i) pcm[i] = next_sample(&seed, n++);
      uint8_t frame[LORVAN_ENCODER_MAX_FRAME_BYTES];
      r = lorvan_encoder_encode(enc, pcm, LORVAN_ENCODER_FRAME_SAMPLES, frame, sizeof frame);
      if (r <= 0) {
        fprintf(stderr, "encode: %s\n", lorvan_encoder_strerror(r));
        return 1;
      }
      fwrite(frame, 1, (size_t)r, out);
    }
    lorvan_encoder_destroy(enc);
  }
  return fclose(out) == 0 ? 0 : 1;
}
