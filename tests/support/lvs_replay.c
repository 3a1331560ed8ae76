/* Replays a stream of entry-point calls (LVS1) through the module's two
 * exports and writes what they return and write, in the expected-output
 * format. Usage: lorvan_replay STREAM.lvs OUTPUT.out */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lorvan/lorvan.h"

static void put_le(FILE *out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc((int)((value >> (8 * i)) & 0xff), out);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s STREAM.lvs OUTPUT.out\n", argv[0]);
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  char magic[4];
  if (fread(magic, 1, 4, in) != 4 || memcmp(magic, "LVS1", 4) != 0) {
    fprintf(stderr, "%s: not a stream file\n", argv[1]);
    return 1;
  }
  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  int kind;
  while ((kind = fgetc(in)) != EOF) {
    if (kind == 2) {
      unsigned char m[2];
      if (fread(m, 1, 2, in) != 2) break;
      put_le(out, (uint32_t)INITdec((short)(m[0] | (m[1] << 8))), 4);
      continue;
    }
    short words[12];
    short pcm[LORVAN_FRAME_SAMPLES];
    short result;
    if (kind == 1) {
      if (fread(words, 1, sizeof words, in) != sizeof words) break;
      result = DecSoundFrame(words, pcm);
    } else if (kind == 0) {
      result = DecSoundFrame(NULL, pcm);
    } else {
      fprintf(stderr, "%s: bad record kind %d\n", argv[1], kind);
      return 1;
    }
    put_le(out, (uint16_t)result, 2);
    for (int i = 0; i < LORVAN_FRAME_SAMPLES; ++i) put_le(out, (uint16_t)pcm[i], 2);
  }
  if (fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  fclose(in);
  return 0;
}
