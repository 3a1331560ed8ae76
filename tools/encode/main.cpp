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
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "encoder/stream.h"
#include "lorvan/encoder.h"
#include "tools/cli/cli.h"
#include "tools/io/audio_output.h"
#include "tools/io/output_file.h"

namespace {

using lorvan::tools::Complain;

constexpr int kRate = 8000;
// Samples over all channels held at once (as floats: 1 GiB): over nine
// hours of 8 kHz mono, three quarters of an hour of 48 kHz stereo.
constexpr sf_count_t kMaxSamples = sf_count_t{1} << 28;

// Standard input is read whole (libsndfile reads few formats from a pipe);
// this bounds it, above the longest input encoded at once.
constexpr size_t kMaxStandardInput = size_t{1} << 30;

// Standard input whole into `memory`, for libsndfile to read from there.
SNDFILE* OpenStandardInput(lorvan::tools::AudioOutput::Memory& memory, SF_INFO& info, std::string& error) {
  if (isatty(STDIN_FILENO)) {
    error = "is a terminal; pipe the sound in or name a file";
    return nullptr;
  }
  uint8_t chunk[65536];
  while (true) {
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read: ") + std::strerror(errno);
      return nullptr;
    }
    if (n == 0) break;
    if (memory.bytes.size() + static_cast<size_t>(n) > kMaxStandardInput) {
      error = "more than 1 GiB: name the file instead";
      return nullptr;
    }
    memory.bytes.insert(memory.bytes.end(), chunk, chunk + n);
  }
  if (memory.bytes.empty()) {
    error = "empty, no sound in it";
    return nullptr;
  }
  SNDFILE* file = lorvan::tools::OpenSoundInMemory(memory, info);
  if (file == nullptr) error = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
  return file;
}

// Opens `path` ("-": standard input, read into `memory`) for libsndfile, or
// says why it is no sound file to read.
SNDFILE* OpenSpeech(const std::string& path, lorvan::tools::AudioOutput::Memory& memory, SF_INFO& info,
                    std::string& error) {
  if (path == "-") return OpenStandardInput(memory, info, error);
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
// mono and resampled with libsoxr, and `note` says so. `cut_short` tells of
// a header that announces more than the file holds.
bool ReadSpeech(const std::string& path, std::vector<int16_t>& pcm, std::string& note, bool& cut_short,
                std::string& error) {
  SF_INFO info{};
  lorvan::tools::AudioOutput::Memory memory;
  SNDFILE* file = OpenSpeech(path, memory, info, error);
  if (file == nullptr) return false;
  cut_short = lorvan::tools::AnnouncesMoreThanItHolds(file);
  if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0) {
    error = "no samples in it";
    sf_close(file);
    return false;
  }
  if (info.frames > kMaxSamples / info.channels) {
    error = std::to_string(info.frames) + " samples in " +
            lorvan::tools::Counted(static_cast<size_t>(info.channels), "channel", "channels") + ": too long to encode at once (at most " + std::to_string(kMaxSamples) +
            " samples over all channels)";
    sf_close(file);
    return false;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (info.samplerate == kRate && info.channels == 1 && subtype == SF_FORMAT_PCM_16) {
    pcm.resize(static_cast<size_t>(info.frames));
    const sf_count_t got = sf_readf_short(file, pcm.data(), info.frames);
    sf_close(file);
    cut_short = cut_short || got < info.frames;
    pcm.resize(static_cast<size_t>(got));
    return true;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  cut_short = cut_short || got < info.frames;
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

// The format of the sound file `path` names, or "" when it names none:
// frames written over it would destroy it (the arguments swapped, say).
std::string ExistingSoundFile(const std::string& path) {
  struct stat st {};
  if (path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  // The head of the file is enough for libsndfile to tell its format.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(static_cast<size_t>(std::min<off_t>(st.st_size, off_t{1} << 20)));
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return lorvan::tools::SoundFileFormat(head.data(), head.size());
}

}  // namespace

int main(int argc, char** argv) {
  using lorvan::tools::kFailed;
  CLI::App app{"Encodes speech into a lorvan stream of frames (24, 20, 4 or 1 bytes a frame)."};
  lorvan::tools::SetUpCommandLine(app, "lorvan-encode");
  std::string rate = "6.3";
  bool dtx = false;
  bool quiet = false;
  bool force = false;
  std::string input, output;
  app.add_option("--rate", rate, "bit rate in kbit/s: 6.3 (multipulse) or 5.3 (algebraic)")
      ->check(CLI::IsMember({"6.3", "5.3"}))
      ->capture_default_str();
  app.add_flag("--dtx", dtx,
               "silence compression: a SID frame where a pause starts and where its background changes, "
               "1-byte untransmitted frames between them");
  app.add_flag("-q,--quiet", quiet, "print no summary");
  app.add_flag("--force", force, "write OUTPUT even where it is a sound file");
  app.add_option("INPUT", input,
                 "speech: 8 kHz mono 16-bit WAV, or any file libsndfile reads (mixed to mono, resampled to 8 kHz); "
                 "- for standard input")
      ->required();
  app.add_option("OUTPUT", output, "stream file to write (- for standard output)")->required();
  app.footer(
      "Exit status: 0 done; 1 nothing written (the input or the output failed);\n"
      "2 bad command line; 3 the input is cut short (its header announces more\n"
      "than it holds): what it holds was encoded.");
  const int parsed = lorvan::tools::ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return parsed;
  const std::string in_name = input == "-" ? "standard input" : input;

  struct stat in {}, out {};
  if (input != "-" && output != "-" && stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 &&
      in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    Complain(output, "is the input file; it would be overwritten");
    return kFailed;
  }
  if (!force) {
    const std::string sound = ExistingSoundFile(output);
    if (!sound.empty()) {
      Complain(output, "is a sound file (" + sound + "); frames would replace it (--force writes them anyway)");
      return kFailed;
    }
  }
  if (output == "-" && isatty(STDOUT_FILENO)) {
    Complain("standard output", "is a terminal; redirect it to a file or a pipe");
    return kFailed;
  }
  std::vector<int16_t> pcm;
  std::string note, error;
  bool cut_short = false;
  if (!ReadSpeech(input, pcm, note, cut_short, error)) {
    Complain(in_name, error);
    return kFailed;
  }
  if (!note.empty() && !quiet) Complain(in_name, note);

  lorvan::encoder::EncoderOptions options;
  options.rate = rate == "5.3" ? lorvan::Rate5300 : lorvan::Rate6300;
  options.dtx = dtx;
  std::vector<uint8_t> stream;
  const lorvan::encoder::StreamCounts counts = lorvan::encoder::EncodeSignal(options, pcm.data(), pcm.size(), stream);
  if (counts.error != LORVAN_ENCODER_OK) {
    Complain(input, counts.error == LORVAN_ENCODER_ERROR_MEMORY ? "no memory for the encoder"
                                                                : lorvan_encoder_strerror(counts.error));
    return 1;
  }

  // All or nothing: a failed write leaves no part of a stream under the name.
  const std::string out_name = output == "-" ? "standard output" : output;
  lorvan::tools::OutputFile file;
  if (!file.Open(output, error) || !lorvan::tools::WriteAll(file.fd(), stream.data(), stream.size(), error) ||
      !file.Commit(error)) {
    Complain(out_name, error);
    return kFailed;
  }
  if (!quiet) {
    const size_t frames = counts.speech + counts.sid + counts.untransmitted;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.2f kbit/s", frames ? stream.size() * 8.0 / (frames * 30.0) : 0.0);
    Complain(out_name, lorvan::tools::FramesText(frames) + " (" + std::to_string(counts.speech) + " speech, " +
                           std::to_string(counts.sid) + " SID, " + std::to_string(counts.untransmitted) +
                           " untransmitted), " + lorvan::tools::Counted(stream.size(), "byte", "bytes") + ", " +
                           rate_text);
  }
  if (cut_short) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(pcm.size()) / kRate);
    Complain(in_name, std::string("cut short: its header announces more sound than the file holds; encoded the ") +
                          seconds + " it holds");
    return lorvan::tools::kTruncated;
  }
  return lorvan::tools::kOk;
}
