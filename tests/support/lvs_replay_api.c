/* Replays a stream of entry-point calls (LVS1) through the handle API of
 * lorvan/decoder.h instead of the module's exports, and writes what the
 * exports would return and write, in the expected-output format: a reset
 * gives 0, a frame its length in 16-bit words, a lost frame 1. So its output
 * must equal lorvan_replay's byte for byte. Every outcome is checked
 * against its record. Usage: lorvan_replay_api STREAM.lvs OUTPUT.out */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lorvan/decoder.h"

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
  /* A fresh handle is in the state of a freshly loaded module. */
  lorvan_decoder *decoder = lorvan_decoder_create(1);
  if (!decoder) {
    fprintf(stderr, "no memory for a decoder\n");
    return 1;
  }
  int kind;
  long record = 0;
  while ((kind = fgetc(in)) != EOF) {
    ++record;
    if (kind == 2) {
      unsigned char m[2];
      if (fread(m, 1, 2, in) != 2) break;
      put_le(out, (uint32_t)lorvan_decoder_reset(decoder, (short)(m[0] | (m[1] << 8))), 4);
      continue;
    }
    uint8_t bytes[LORVAN_DECODER_MAX_FRAME_BYTES];
    int16_t pcm[LORVAN_DECODER_FRAME_SAMPLES];
    lorvan_outcome o;
    int words;
    if (kind == 1) {
      if (fread(bytes, 1, sizeof bytes, in) != sizeof bytes) break;
      o = lorvan_decoder_decode(decoder, bytes, sizeof bytes, pcm);
      words = (o.frame_bytes + 1) / 2;
      if (o.kind != (bytes[0] & 3) || o.frame_bytes != lorvan_frame_bytes(bytes[0])) {
        fprintf(stderr, "record %ld: outcome names another frame\n", record);
        return 1;
      }
    } else if (kind == 0) {
      o = lorvan_decoder_decode_lost(decoder, pcm);
      words = 1;
      if (o.kind != LORVAN_FRAME_LOST || o.treatment != LORVAN_FILLED_IN) {
        fprintf(stderr, "record %ld: a lost frame not filled in\n", record);
        return 1;
      }
    } else {
      fprintf(stderr, "%s: bad record kind %d\n", argv[1], kind);
      return 1;
    }
    if (o.status != LORVAN_OK) {
      fprintf(stderr, "record %ld: refused with status %d\n", record, (int)o.status);
      return 1;
    }
    put_le(out, (uint16_t)words, 2);
    for (int i = 0; i < LORVAN_DECODER_FRAME_SAMPLES; ++i) put_le(out, (uint16_t)pcm[i], 2);
  }
  lorvan_decoder_destroy(decoder);
  if (fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  fclose(in);
  return 0;
}
