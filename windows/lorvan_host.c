/* A Win32 host of lorvan.dll: loads the module at run time, finds its two
 * entry points and replays a stream of calls (LVS1) through them, writing
 * what they return and write (the .out format).
 * Usage: lorvan_host DLL STREAM.lvs OUTPUT.out */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Both entry points are cdecl, exported undecorated. */
typedef int(__cdecl *InitDecFn)(short mode);
typedef short(__cdecl *DecSoundFrameFn)(const short *packet, short *pcm);

enum { kFrameSamples = 240, kPacketWords = 12 };

static void PutLe(FILE *out, unsigned long value, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc((int)((value >> (8 * i)) & 0xff), out);
}

static int Replay(FILE *in, FILE *out, InitDecFn init_dec, DecSoundFrameFn dec_sound_frame) {
  int kind;
  while ((kind = fgetc(in)) != EOF) {
    if (kind == 2) {
      unsigned char m[2];
      if (fread(m, 1, 2, in) != 2) return 1;
      PutLe(out, (unsigned long)init_dec((short)(m[0] | (m[1] << 8))), 4);
      continue;
    }
    short words[kPacketWords]; /* every frame kind fits; a lost frame has no packet */
    short pcm[kFrameSamples];
    short result;
    if (kind == 1) {
      if (fread(words, 1, sizeof words, in) != sizeof words) return 1;
      result = dec_sound_frame(words, pcm);
    } else if (kind == 0) {
      result = dec_sound_frame(NULL, pcm);
    } else {
      return 1;
    }
    PutLe(out, (unsigned short)result, 2);
    for (int i = 0; i < kFrameSamples; ++i) PutLe(out, (unsigned short)pcm[i], 2);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s DLL STREAM.lvs OUTPUT.out\n", argv[0]);
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    fprintf(stderr, "%s: LoadLibrary failed (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  /* FARPROC goes through the generic function type to the real one. */
  InitDecFn init_dec = (InitDecFn)(void (*)(void))GetProcAddress(module, "INITdec");
  DecSoundFrameFn dec_sound_frame =
      (DecSoundFrameFn)(void (*)(void))GetProcAddress(module, "DecSoundFrame");
  if (!init_dec || !dec_sound_frame) {
    fprintf(stderr, "%s: INITdec or DecSoundFrame not exported\n", argv[1]);
    return 1;
  }

  FILE *in = fopen(argv[2], "rb");
  char magic[4];
  if (!in || fread(magic, 1, 4, in) != 4 || memcmp(magic, "LVS1", 4) != 0) {
    fprintf(stderr, "%s: not a stream file\n", argv[2]);
    return 1;
  }
  FILE *out = fopen(argv[3], "wb");
  if (!out) {
    perror(argv[3]);
    return 1;
  }
  if (Replay(in, out, init_dec, dec_sound_frame) != 0) {
    fprintf(stderr, "%s: truncated or bad record\n", argv[2]);
    return 1;
  }
  if (fclose(out) != 0) {
    perror(argv[3]);
    return 1;
  }
  fclose(in);
  FreeLibrary(module);
  return 0;
}
