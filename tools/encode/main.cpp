// lorvan-encode: encodes 8 kHz mono 16-bit speech into the frames that
// lorvan-decode reads, one frame after another in its own length.

#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "encoder/stream.h"

namespace {

// Reads the whole input, refusing anything but 8 kHz mono 16-bit PCM.
bool ReadSpeech(const std::string& path, std::vector<int16_t>& pcm) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "lorvan-encode: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (info.samplerate != 8000 || info.channels != 1 || subtype != SF_FORMAT_PCM_16) {
    std::fprintf(stderr,
                 "lorvan-encode: %s: %d Hz, %d channel(s)%s; the encoder takes 8000 Hz mono 16-bit PCM.\n"
                 "  Convert it first, for example: sox '%s' -r 8000 -c 1 -b 16 speech-8k.wav\n",
                 path.c_str(), info.samplerate, info.channels, subtype == SF_FORMAT_PCM_16 ? ", 16-bit" : ", not 16-bit PCM",
                 path.c_str());
    sf_close(file);
    return false;
  }
  pcm.resize(static_cast<size_t>(info.frames));
  const sf_count_t got = sf_readf_short(file, pcm.data(), info.frames);
  sf_close(file);
  if (got != info.frames) {
    std::fprintf(stderr, "lorvan-encode: %s: read %lld of %lld samples\n", path.c_str(),
                 static_cast<long long>(got), static_cast<long long>(info.frames));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Encodes 8 kHz mono 16-bit speech into a lorvan stream (24, 20, 4 or 1 bytes a frame)."};
  std::string rate = "6.3";
  bool dtx = false;
  bool quiet = false;
  std::string input, output;
  app.add_option("--rate", rate, "bit rate in kbit/s: 6.3 (multipulse) or 5.3 (algebraic)")
      ->check(CLI::IsMember({"6.3", "5.3"}))
      ->capture_default_str();
  app.add_flag("--dtx", dtx, "silence compression: SID frames in pauses, nothing between them");
  app.add_flag("-q,--quiet", quiet, "print no summary");
  app.add_option("INPUT", input, "8 kHz mono 16-bit WAV (any file libsndfile reads)")->required();
  app.add_option("OUTPUT", output, "stream file to write")->required();
  CLI11_PARSE(app, argc, argv);

  std::vector<int16_t> pcm;
  if (!ReadSpeech(input, pcm)) return 1;

  lorvan::encoder::EncoderOptions options;
  options.rate = rate == "5.3" ? lorvan::Rate5300 : lorvan::Rate6300;
  options.dtx = dtx;
  std::vector<uint8_t> stream;
  const lorvan::encoder::StreamCounts counts = lorvan::encoder::EncodeSignal(options, pcm.data(), pcm.size(), stream);

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "lorvan-encode: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!quiet) {
    const size_t frames = counts.speech + counts.sid + counts.untransmitted;
    std::fprintf(stderr, "%s: %zu frames (%zu speech, %zu SID, %zu untransmitted), %zu bytes, %.2f kbit/s\n",
                 output.c_str(), frames, counts.speech, counts.sid, counts.untransmitted, stream.size(),
                 frames ? stream.size() * 8.0 / (frames * 30.0) : 0.0);
  }
  return 0;
}
