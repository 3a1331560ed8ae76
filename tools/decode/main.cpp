// lorvan-decode: decodes a file of frames into 8 kHz 16-bit mono audio.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/audio_output.h"
#include "tools/common/decode_frames.h"
#include "tools/common/drop_list.h"
#include "tools/common/frame_file.h"
#include "tools/common/input_file.h"
#include "tools/common/stream_info.h"

namespace {

using namespace lorvan::tools;

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;     // nothing written
constexpr int kUsage = 2;      // bad command line
constexpr int kTruncated = 3;  // input ends inside a frame; the frames before it were decoded

constexpr size_t kFramesPerWrite = 64;
// A WAV file's sizes are 32-bit: at most this many frames of 480 bytes.
constexpr size_t kMaxWavFrames = (0xFFFFFFFFu - 44u) / (2 * lorvan::kFrameSamples);

struct Options {
  std::string input;
  std::string output;
  bool word_aligned = false;
  bool raw = false;
  bool info = false;
  std::vector<std::string> drop;  // one entry each --drop
  double drop_rate = 0.0;
  uint32_t seed = 1;
};

void Complain(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "lorvan-decode: %s: %s\n", name.c_str(), message.c_str());
}

std::string FramesText(size_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// A pointer to the other layout when the input splits cleanly in it.
std::string LayoutHint(const std::vector<uint8_t>& bytes, FrameLayout layout) {
  const FrameLayout other = layout == FrameLayout::Packed ? FrameLayout::WordAligned : FrameLayout::Packed;
  if (ReadFrames(bytes.data(), bytes.size(), other).status != ReadStatus::Ok) return "";
  return other == FrameLayout::WordAligned ? " (with --word-aligned it splits into whole frames: check the layout)"
                                           : " (without --word-aligned it splits into whole frames: check the layout)";
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return a != "-" && b != "-" && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Info(const Options& o, const std::vector<uint8_t>& bytes, const FrameRead& read) {
  const std::string name = DisplayName(o.input, false);
  std::printf("file: %s\n", name.c_str());
  std::printf("layout: %s\n", o.word_aligned ? "word-aligned" : "packed");
  std::printf("bytes: %zu\n", bytes.size());
  std::fputs(FormatInfo(CollectInfo(read.frames)).c_str(), stdout);
  if (read.status == ReadStatus::Truncated) {
    Complain(name, DescribeReadError(read) + "; counted the " + FramesText(read.frames.size()) + " before it" +
                       LayoutHint(bytes, o.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed));
    return kTruncated;
  }
  return kOk;
}

int Decode(const Options& o, const std::vector<uint8_t>& bytes, const FrameRead& read) {
  const std::string in_name = DisplayName(o.input, false);
  const std::string out_name = DisplayName(o.output, true);
  const std::vector<FileFrame>& frames = read.frames;
  const AudioFormat format = FormatForOutput(o.output, o.raw);

  if (SameFile(o.input, o.output)) {
    Complain(out_name, "is the input file; it would be overwritten");
    return kFailed;
  }
  if (o.output == "-" && isatty(STDOUT_FILENO)) {
    Complain(out_name, "is a terminal; redirect it to a file or a pipe");
    return kFailed;
  }
  if (format == AudioFormat::Wav && frames.size() > kMaxWavFrames) {
    Complain(out_name, FramesText(frames.size()) + " do not fit a WAV file (at most " + std::to_string(kMaxWavFrames) +
                           "); write raw samples with --raw");
    return kFailed;
  }

  std::vector<FrameRange> ranges;
  if (!o.drop.empty()) {
    std::string list;
    for (const std::string& d : o.drop) list += (list.empty() ? "" : ",") + d;
    std::string error;
    if (!ParseDropList(list, ranges, error)) {
      std::fprintf(stderr, "lorvan-decode: --drop: %s\n", error.c_str());
      return kUsage;
    }
    for (const FrameRange& r : ranges) {
      if (r.first >= frames.size()) {
        std::fprintf(stderr, "lorvan-decode: warning: --drop: frame %llu is past the last frame (%zu)\n",
                     static_cast<unsigned long long>(r.first), frames.size() - 1);
      }
    }
  }
  const std::vector<bool> lost = LostFrames(frames.size(), ranges, o.drop_rate, o.seed);

  AudioOutput output;
  std::string error;
  if (!output.Open(o.output, format, error)) {
    Complain(out_name, error);
    return kFailed;
  }
  std::vector<int16_t> chunk;
  chunk.reserve(kFramesPerWrite * lorvan::kFrameSamples);
  auto flush = [&]() {
    const bool ok = chunk.empty() || output.Write(chunk.data(), chunk.size(), error);
    chunk.clear();
    return ok;
  };
  const bool decoded = DecodeFrames(frames, lost, [&](const int16_t* pcm) {
    chunk.insert(chunk.end(), pcm, pcm + lorvan::kFrameSamples);
    return chunk.size() < chunk.capacity() || flush();
  });
  if (!decoded || !flush() || !output.Commit(error)) {
    Complain(out_name, error);
    return kFailed;
  }

  if (!ranges.empty() || o.drop_rate > 0.0) {
    size_t dropped = 0;
    for (bool l : lost) dropped += l ? 1 : 0;
    std::fprintf(stderr, "lorvan-decode: dropped %zu of %s\n", dropped, FramesText(frames.size()).c_str());
  }
  if (read.status == ReadStatus::Truncated) {
    Complain(in_name, DescribeReadError(read) + "; decoded the " + FramesText(frames.size()) + " before it" +
                          LayoutHint(bytes, o.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed));
    return kTruncated;
  }
  return kOk;
}

std::string ProbabilityCheck(const std::string& text) {
  char* end = nullptr;
  const double p = std::strtod(text.c_str(), &end);
  const bool ok = !text.empty() && *end == '\0' && p >= 0.0 && p <= 1.0;
  return ok ? "" : "\"" + text + "\" is not a probability from 0 to 1";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Decodes a file of speech frames into 8 kHz 16-bit mono audio.\n"
      "  lorvan-decode [options] INPUT OUTPUT\n"
      "  lorvan-decode --info [--word-aligned] INPUT",
      "lorvan-decode"};
  app.add_option("INPUT", o.input, "Frames back to back (- for standard input)")->required();
  app.add_option("OUTPUT", o.output, "WAV file, or bare samples for a .raw/.pcm name (- for standard output)");
  app.add_flag("--word-aligned", o.word_aligned, "Frames stored in whole 16-bit words (untransmitted: 2 bytes)");
  app.add_flag("--raw", o.raw, "Write bare 16-bit little-endian samples");
  CLI::Option* info = app.add_flag("--info", o.info, "Print what INPUT holds; decode nothing");
  CLI::Option* drop = app.add_option("--drop", o.drop, "Lose these frames (from 0), such as 5,10-12,40-")
                          ->type_name("LIST")
                          ->allow_extra_args(false);
  CLI::Option* rate = app.add_option("--drop-rate", o.drop_rate, "Lose each frame with probability P")
                          ->type_name("P")
                          ->check(ProbabilityCheck);
  app.add_option("--seed", o.seed, "Seed of the --drop-rate draws (default 1)")->type_name("N")->needs(rate);
  info->excludes(drop)->excludes(rate);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("lorvan-decode: ") + e.what() + "\nRun with --help for more information.\n";
  });
  app.set_version_flag("--version", std::string("lorvan-decode ") + LORVAN_VERSION);
  app.footer(
      "Exit status: 0 done; 1 nothing written (the input or the output failed);\n"
      "2 bad command line; 3 the input ends inside a frame: the complete frames\n"
      "before it were decoded (or counted).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? kOk : kUsage;
  }
  if (o.info && !o.output.empty()) {
    std::fprintf(stderr, "lorvan-decode: --info takes INPUT only, no OUTPUT\n");
    return kUsage;
  }
  if (!o.info && o.output.empty()) {
    std::fprintf(stderr, "lorvan-decode: OUTPUT is required (or --info)\nRun with --help for more information.\n");
    return kUsage;
  }

  const std::string in_name = DisplayName(o.input, false);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(o.input, bytes, error)) {
    Complain(in_name, error);
    return kFailed;
  }
  const FrameLayout layout = o.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed;
  const FrameRead read = ReadFrames(bytes.data(), bytes.size(), layout);
  if (read.frames.empty()) {
    Complain(in_name, DescribeReadError(read) + (read.status == ReadStatus::Truncated ? "; no complete frame" : "") +
                          (read.status == ReadStatus::Truncated ? LayoutHint(bytes, layout) : ""));
    return kFailed;
  }
  return o.info ? Info(o, bytes, read) : Decode(o, bytes, read);
}
