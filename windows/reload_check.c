/* Loads lorvan.dll, decodes, unloads it and loads it again: every load must
 * start from a freshly created decoder, and each stream decoded after
 * INITdec must come out the same. Prints what failed; exit status 0 when all
 * held. Usage: lorvan_reload_check DLL */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef int(__cdecl *InitDecFn)(short mode);
typedef short(__cdecl *DecSoundFrameFn)(const short *packet, short *pcm);

enum { kFrameSamples = 240, kFrames = 8 };

typedef struct {
  HMODULE module;
  InitDecFn init_dec;
  DecSoundFrameFn dec_sound_frame;
} Module;

static int failures = 0;

static void Check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static int Load(const char *path, Module *m) {
  m->module = LoadLibraryA(path);
  if (!m->module) {
    fprintf(stderr, "%s: LoadLibrary failed (error %lu)\n", path, GetLastError());
    return 0;
  }
  m->init_dec = (InitDecFn)(void (*)(void))GetProcAddress(m->module, "INITdec");
  m->dec_sound_frame = (DecSoundFrameFn)(void (*)(void))GetProcAddress(m->module, "DecSoundFrame");
  if (!m->init_dec || !m->dec_sound_frame) {
    fprintf(stderr, "%s: INITdec or DecSoundFrame not exported\n", path);
    return 0;
  }
  return 1;
}

static int AllZero(const short *pcm) {
  for (int i = 0; i < kFrameSamples; ++i) {
    if (pcm[i] != 0) return 0;
  }
  return 1;
}

/* A few 6.3 kbit/s frames with varied bits, then a lost frame. */
static void Decode(const Module *m, short out[kFrames + 1][kFrameSamples]) {
  for (int f = 0; f < kFrames; ++f) {
    unsigned char packet[24];
    for (int i = 0; i < 24; ++i) packet[i] = (unsigned char)(37 * (f + 1) * (i + 3) + 11 * f);
    packet[0] &= 0xfc;
    short words[12];
    memcpy(words, packet, sizeof words);
    Check(m->dec_sound_frame(words, out[f]) == 12, "a 6.3 kbit/s frame returns 12");
  }
  Check(m->dec_sound_frame(NULL, out[kFrames]) == 1, "a lost frame returns 1");
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DLL\n", argv[0]);
    return 2;
  }
  static short first[kFrames + 1][kFrameSamples], second[kFrames + 1][kFrameSamples];
  short pcm[kFrameSamples];
  Module m;

  if (!Load(argv[1], &m)) return 1;
  Check(m.dec_sound_frame(NULL, pcm) == 1 && AllZero(pcm), "a fresh load replays silence");
  Check(m.init_dec(1) == 0, "INITdec returns 0");
  Decode(&m, first);
  Check(!AllZero(first[kFrames - 1]), "the frames decode to sound");
  Check(!AllZero(first[kFrames]), "the lost frame replays the last frame");
  Check(FreeLibrary(m.module) != 0, "FreeLibrary");
  Check(GetModuleHandleA("lorvan.dll") == NULL, "the module has left the process");

  /* No INITdec: what the first load decoded must be gone with it. */
  if (!Load(argv[1], &m)) return 1;
  Check(m.dec_sound_frame(NULL, pcm) == 1 && AllZero(pcm), "a reload replays silence");
  Check(m.init_dec(1) == 0, "INITdec returns 0");
  Decode(&m, second);
  Check(memcmp(first, second, sizeof first) == 0, "the reloaded module decodes the same");
  Check(FreeLibrary(m.module) != 0, "FreeLibrary");

  if (failures == 0) printf("load, unload and reload: all checks held\n");
  return failures == 0 ? 0 : 1;
}
