// lorvan-encode: encodes speech into the frames that lorvan-decode reads,
// one frame after another in its own length.

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "encoder/stream.h"
#include "tools/io/output_file.h"

namespace {

constexpr int kRate = 8000;
// Samples over all channels held at once (as floats: 1 GiB): over nine
// hours of 8 kHz mono, three quarters of an hour of 48 kHz stereo.
constexpr sf_count_t kMaxSamples = sf_count_t{1} << 28;

void Complain(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "lorvan-encode: %s: %s\n", name.c_str(), message.c_str());
}

// Opens `path` for libsndfile, or says why it is no sound file to read.
SNDFILE* OpenSpeech(const std::string& path, SF_INFO& info, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a directory, not a sound file" : std::string("cannot open: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    error = "empty file, no sound in it";
    close(fd);
    return nullptr;
  }
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // libsndfile owns fd from here
  if (file == nullptr) error = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
  return file;
}

// Reads the whole input as 8 kHz mono 16-bit samples. 8 kHz mono 16-bit
// PCM is taken as it is; anything else libsndfile reads is mixed down to
// mono and resampled with libsoxr, and `note` says so.
bool ReadSpeech(const std::string& path, std::vector<int16_t>& pcm, std::string& note, std::string& error) {
  SF_INFO info{};
  SNDFILE* file = OpenSpeech(path, info, error);
  if (file == nullptr) return false;
  if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0) {
    error = "no samples in it";
    sf_close(file);
    return false;
  }
  if (info.frames > kMaxSamples / info.channels) {
    error = std::to_string(info.frames) + " samples in " + std::to_string(info.channels) +
            " channels: too long to encode at once (at most " + std::to_string(kMaxSamples) +
            " samples over all channels)";
    sf_close(file);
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
    const soxr_error_t failure = soxr_oneshot(info.samplerate, kRate, 1, mono.data(), mono.size(), nullptr,
                                            resampled.data(), resampled.size(), &done, nullptr, &quality, nullptr);
    if (failure != nullptr) {
      error = std::string("resampling failed: ") + failure;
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
  app.add_option("OUTPUT", output, "stream file to write (- for standard output)")->required();
  CLI11_PARSE(app, argc, argv);

  std::vector<int16_t> pcm;
  std::string note, error;
  if (!ReadSpeech(input, pcm, note, error)) {
    Complain(input, error);
    return 1;
  }
  if (!note.empty() && !quiet) std::fprintf(stderr, "%s: %s\n", input.c_str(), note.c_str());
  struct stat in {}, out {};
  if (output != "-" && stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino) {
    Complain(output, "is the input file; it would be overwritten");
    return 1;
  }
  if (output == "-" && isatty(STDOUT_FILENO)) {
    Complain("standard output", "is a terminal; redirect it to a file or a pipe");
    return 1;
  }

  lorvan::encoder::EncoderOptions options;
  options.rate = rate == "5.3" ? lorvan::Rate5300 : lorvan::Rate6300;
  options.dtx = dtx;
  std::vector<uint8_t> stream;
  const lorvan::encoder::StreamCounts counts = lorvan::encoder::EncodeSignal(options, pcm.data(), pcm.size(), stream);
  if (counts.failed) {
    Complain(input, "no memory for the encoder");
    return 1;
  }

  // All or nothing: a failed write leaves no part of a stream under the name.
  const std::string out_name = output == "-" ? "standard output" : output;
  lorvan::tools::OutputFile file;
  if (!file.Open(output, error) || !lorvan::tools::WriteAll(file.fd(), stream.data(), stream.size(), error) ||
      !file.Commit(error)) {
    Complain(out_name, error);
    return 1;
  }
  if (!quiet) {
    const size_t frames = counts.speech + counts.sid + counts.untransmitted;
    std::fprintf(stderr, "%s: %zu frames (%zu speech, %zu SID, %zu untransmitted), %zu bytes, %.2f kbit/s\n",
                 out_name.c_str(), frames, counts.speech, counts.sid, counts.untransmitted, stream.size(),
                 frames ? stream.size() * 8.0 / (frames * 30.0) : 0.0);
  }
  return 0;
}
