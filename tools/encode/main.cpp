// lorvan-encode: encodes speech into the frames that lorvan-decode reads,
// one frame after another in its own length.

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "encoder/stream.h"

namespace {

constexpr int kRate = 8000;

// Reads the whole input as 8 kHz mono 16-bit samples. 8 kHz mono 16-bit
// PCM is taken as it is; anything else libsndfile reads is mixed down to
// mono and resampled with libsoxr, and `note` says so.
bool ReadSpeech(const std::string& path, std::vector<int16_t>& pcm, std::string& note) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "lorvan-encode: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (info.samplerate == kRate && info.channels == 1 && subtype == SF_FORMAT_PCM_16) {
    pcm.resize(static_cast<size_t>(info.frames));
    const sf_count_t got = sf_readf_short(file, pcm.data(), info.frames);
    sf_close(file);
    pcm.resize(static_cast<size_t>(got));
    return true;
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    std::fprintf(stderr, "lorvan-encode: %s: no audio in it\n", path.c_str());
    sf_close(file);
    return false;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c) sum += frames[static_cast<size_t>(i) * info.channels + c];
    mono[static_cast<size_t>(i)] = static_cast<float>(sum / info.channels);
  }
  std::vector<float> resampled;
  if (info.samplerate != kRate) {
    resampled.resize(static_cast<size_t>(std::ceil(mono.size() * static_cast<double>(kRate) / info.samplerate)) + 16);
    size_t done = 0;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_error_t error = soxr_oneshot(info.samplerate, kRate, 1, mono.data(), mono.size(), nullptr,
                                            resampled.data(), resampled.size(), &done, nullptr, &quality, nullptr);
    if (error != nullptr) {
      std::fprintf(stderr, "lorvan-encode: %s: resampling failed: %s\n", path.c_str(), error);
      return false;
    }
    resampled.resize(done);
  } else {
    resampled.swap(mono);
  }
  pcm.resize(resampled.size());
  for (size_t i = 0; i < resampled.size(); ++i) {
    const double v = std::round(resampled[i] * 32768.0);
    pcm[i] = static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, v)));
  }
  note = std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
         (info.channels == 1 ? " channel" : " channels") + " taken as 8000 Hz mono 16-bit";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Encodes speech into a lorvan stream of frames (24, 20, 4 or 1 bytes a frame)."};
  std::string rate = "6.3";
  bool dtx = false;
  bool quiet = false;
  std::string input, output;
  app.add_option("--rate", rate, "bit rate in kbit/s: 6.3 (multipulse) or 5.3 (algebraic)")
      ->check(CLI::IsMember({"6.3", "5.3"}))
      ->capture_default_str();
  app.add_flag("--dtx", dtx, "silence compression: SID frames in pauses, nothing between them");
  app.add_flag("-q,--quiet", quiet, "print no summary");
  app.add_option("INPUT", input,
                 "speech: 8 kHz mono 16-bit WAV, or any file libsndfile reads (mixed to mono, resampled to 8 kHz)")
      ->required();
  app.add_option("OUTPUT", output, "stream file to write")->required();
  CLI11_PARSE(app, argc, argv);

  std::vector<int16_t> pcm;
  std::string note;
  if (!ReadSpeech(input, pcm, note)) return 1;
  if (!note.empty() && !quiet) std::fprintf(stderr, "%s: %s\n", input.c_str(), note.c_str());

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
