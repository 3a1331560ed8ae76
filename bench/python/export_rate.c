/* The batch benchmark's yardstick: the module's two exports decoding frame
 * files one stream at a time, as a host that links the module would. Reads
 * every file first, then times only the decoding; of --repeat runs the
 * fastest counts. Prints "FRAMES SECONDS".
 *   lorvan_export_rate [--repeat R] FILE... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lorvan/lorvan.h"

struct stream {
  unsigned char *bytes;
  size_t size;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int read_file(const char *path, struct stream *s) {
  FILE *f = fopen(path, "rb");
  long size;
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    if (f != NULL) fclose(f);
    return 0;
  }
  s->size = (size_t)size;
  s->bytes = malloc(s->size + 1);
  int ok = s->bytes != NULL && fread(s->bytes, 1, s->size, f) == s->size;
  fclose(f);
  return ok;
}

/* Frames back to back, each as long as its kind; returns the frames decoded. */
static long decode(const struct stream *s) {
  static const size_t lengths[4] = {24, 20, 4, 1};
  short packet[LORVAN_MAX_FRAME_BYTES / 2];
  short pcm[LORVAN_FRAME_SAMPLES];
  long frames = 0;
  INITdec(1);
  for (size_t at = 0; at < s->size;) {
    const size_t n = lengths[s->bytes[at] & 3];
    if (at + n > s->size) break;
    memcpy(packet, s->bytes + at, n);
    DecSoundFrame(packet, pcm);
    at += n;
    ++frames;
  }
  return frames;
}

int main(int argc, char **argv) {
  int repeat = 1, first = 1;
  if (argc > 2 && strcmp(argv[1], "--repeat") == 0) {
    repeat = atoi(argv[2]);
    first = 3;
  }
  if (first >= argc || repeat < 1) {
    fprintf(stderr, "usage: lorvan_export_rate [--repeat R] FILE...\n");
    return 2;
  }
  const int n = argc - first;
  struct stream *streams = calloc((size_t)n, sizeof *streams);
  for (int i = 0; i < n; ++i) {
    if (streams == NULL || !read_file(argv[first + i], &streams[i])) {
      fprintf(stderr, "lorvan_export_rate: cannot read %s\n", argv[first + i]);
      return 1;
    }
  }
  double best = 0.0;
  long frames = 0;
  for (int r = 0; r < repeat; ++r) {
    const double start = now();
    frames = 0;
    for (int i = 0; i < n; ++i) frames += decode(&streams[i]);
    const double t = now() - start;
    if (r == 0 || t < best) best = t;
  }
  printf("%ld %.6f\n", frames, best);
  return 0;
}
