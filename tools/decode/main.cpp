// lorvan-decode: decodes a file of frames, or the RTP streams of a packet
// capture, into 8 kHz 16-bit mono audio.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/io/capture_reader.h"
#include "tools/io/audio_output.h"
#include "tools/io/drop_list.h"
#include "tools/io/frame_file.h"
#include "tools/io/input_file.h"
#include "tools/io/output_bound.h"
#include "tools/io/stream_info.h"
#include "tools/decode/capture_decode.h"
#include "tools/decode/decode_output.h"

namespace {

using namespace lorvan::tools;

struct Options {
  std::string input;
  std::string output;
  bool word_aligned = false;
  bool raw = false;
  bool info = false;
  bool quiet = false;
  std::vector<std::string> drop;  // one entry each --drop
  double drop_rate = 0.0;
  uint32_t seed = 1;
  CaptureOptions capture;
};

// A pointer to the other layout when the input splits cleanly in it.
std::string LayoutHint(const std::vector<uint8_t>& bytes, FrameLayout layout) {
  const FrameLayout other = layout == FrameLayout::Packed ? FrameLayout::WordAligned : FrameLayout::Packed;
  if (ReadFrames(bytes.data(), bytes.size(), other).status != ReadStatus::Ok) return "";
  return other == FrameLayout::WordAligned ? " (with --word-aligned it splits into whole frames: check the layout)"
                                           : " (without --word-aligned it splits into whole frames: check the layout)";
}

int Info(const Options& o, const std::vector<uint8_t>& bytes, const FrameRead& read) {
  const std::string name = DisplayName(o.input, false);
  const FrameLayout layout = o.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed;
  std::fputs(FormatFileInfo(name, layout, bytes.size(), read).c_str(), stdout);
  if (read.status == ReadStatus::Truncated) {
    Complain(name, DescribeReadError(read) + "; counted the " + FramesText(read.frames.size()) + " before it" +
                       LayoutHint(bytes, o.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed));
    return kTruncated;
  }
  return kOk;
}

// A folder as OUTPUT holds the outputs, named after the input, as a
// capture's streams are: frames.bit into DIR gives DIR/frames.wav.
std::string OutputInFolder(const std::string& input, const std::string& folder, bool raw) {
  const std::string base = input.substr(input.rfind('/') + 1);
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  return (folder.back() == '/' ? folder : folder + "/") + stem + (raw ? ".raw" : ".wav");
}

int Decode(Options o, const std::vector<uint8_t>& bytes, const FrameRead& read) {
  const std::string in_name = DisplayName(o.input, false);
  if (IsDirectory(o.output)) {
    if (o.input == "-") {
      Complain(o.output, "is a folder, and standard input gives no name to write in it: name a file");
      return kFailed;
    }
    o.output = OutputInFolder(o.input, o.output, o.raw);
  }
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
    Complain(out_name, WavTooLongMessage(frames.size()));
    return kFailed;
  }

  std::vector<FrameRange> ranges;
  if (!o.drop.empty()) {
    std::string list;
    for (const std::string& d : o.drop) list += (list.empty() ? "" : ",") + d;
    std::string error;
    if (!ParseDropList(list, ranges, error)) return UsageError("--drop: " + error);
    for (const std::string& w : RangesPastTheEnd(ranges, frames.size())) {
      std::fprintf(stderr, "lorvan-decode: warning: --drop: %s\n", w.c_str());
    }
  }
  const std::vector<bool> lost = LostFrames(frames.size(), ranges, o.drop_rate, o.seed);

  std::string error;
  if (!DecodeToOutput(o.output, format, frames, lost, error)) {
    Complain(out_name, error);
    return kFailed;
  }

  if (!o.quiet && (!ranges.empty() || o.drop_rate > 0.0)) {
    size_t dropped = 0;
    for (bool l : lost) dropped += l ? 1 : 0;
    std::fprintf(stderr, "%s: dropped %zu of %s\n", ProgramName().c_str(), dropped, FramesText(frames.size()).c_str());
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
      "Decodes a file of speech frames, or the RTP streams of a packet capture,\n"
      "into 8 kHz 16-bit mono audio.\n"
      "  lorvan-decode [options] INPUT OUTPUT\n"
      "  lorvan-decode --info [options] INPUT"};
  SetUpCommandLine(app, "lorvan-decode");
  app.add_option("INPUT", o.input, "Frames back to back, or a pcap or pcapng capture (- for standard input)")
      ->required();
  app.add_option("OUTPUT", o.output,
                 "WAV file, or bare samples for a .raw/.pcm name (- for standard output); a folder: "
                 "the outputs go into it, named after INPUT (a frame file) or each stream (a capture)");
  app.add_flag("--word-aligned", o.word_aligned, "Frames stored in whole 16-bit words (untransmitted: 2 bytes)");
  CLI::Option* raw = app.add_flag("--raw", o.raw, "Write bare 16-bit little-endian samples");
  CLI::Option* quiet = app.add_flag("-q,--quiet", o.quiet, "No report on standard error, only problems");
  CLI::Option* info = app.add_flag("--info", o.info, "Print what INPUT holds; decode nothing");
  CLI::Option* drop = app.add_option("--drop", o.drop, "Lose these frames (from 0), such as 5,10-12,40-")
                          ->type_name("LIST")
                          ->allow_extra_args(false);
  CLI::Option* rate = app.add_option("--drop-rate", o.drop_rate, "Lose each frame with probability P")
                          ->type_name("P")
                          ->check(ProbabilityCheck);
  app.add_option("--seed", o.seed, "Seed of the --drop-rate draws (default 1)")->type_name("N")->needs(rate);
  info->excludes(drop)->excludes(rate)->excludes(raw)->excludes(quiet);
  std::string ssrc_text;
  CLI::Option* pt = app.add_option("--pt", o.capture.filter.payload_type, "Capture: RTP payload type of the frames (default 4)")
                        ->type_name("N")
                        ->check(CLI::Range(0, 127));
  CLI::Option* ssrc = app.add_option("--ssrc", ssrc_text, "Capture: only the stream of this SSRC (0x1234abcd or decimal)")
                          ->type_name("ID")
                          ->check([](const std::string& text) {
                            uint32_t v = 0;
                            return ParseSsrc(text, v) ? std::string() : "\"" + text + "\" is not an SSRC";
                          });
  uint16_t port = 0;
  CLI::Option* port_option = app.add_option("--port", port, "Capture: only streams from or to this UDP port")
                                 ->type_name("N")
                                 ->check(CLI::Range(1, 65535));
  CLI::Option* window = app.add_option("--window", o.capture.playout.window,
                                       "Capture: reordering window in packets, 1-64 (default 8)")
                            ->type_name("N")
                            ->check(CLI::Range(1, kMaxWindow));
  app.add_option("--max-hours", o.capture.max_hours,
                 "The most audio an input (or a capture's stream) may decode to, in hours (default " +
                     HoursText(kDefaultMaxHours) + ")")
      ->type_name("H")
      ->check(MaxHoursCheck);
  app.footer(
      "Exit status: 0 done; 1 nothing written (the input or an output failed, or\n"
      "the input decodes to more than --max-hours; of a capture, no stream is\n"
      "written when one cannot be); 2 bad command line; 3 the input ends inside a\n"
      "frame, or the capture inside a packet record: what came before it was\n"
      "decoded (or counted).");
  const int parsed = ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return parsed;
  if (o.info && !o.output.empty()) return UsageError("--info takes INPUT only, no OUTPUT");
  if (!o.info && o.output.empty()) return UsageError("OUTPUT is required (or --info)");

  if (ssrc->count() > 0) {
    uint32_t v = 0;
    ParseSsrc(ssrc_text, v);
    o.capture.filter.ssrc = v;
  }
  if (port_option->count() > 0) o.capture.filter.port = port;
  o.capture.playout.max_frames = FramesInHours(o.capture.max_hours);
  o.capture.given = pt->count() + ssrc->count() + port_option->count() + window->count() > 0;
  const bool frame_options = o.word_aligned || drop->count() > 0 || rate->count() > 0;
  auto decode_capture = [&](const CaptureRead& read) {
    if (frame_options)
      return UsageError("--word-aligned, --drop, --drop-rate and --seed apply to frame files, and INPUT is a capture");
    return DecodeCapture(o.input, o.output, o.raw, o.info, o.quiet, o.capture, read);
  };

  // A capture file is read as it goes; anything else is read whole.
  if (o.input != "-" && IsCaptureFile(o.input)) return decode_capture(ReadCaptureFile(o.input, o.capture.filter));
  const std::string in_name = DisplayName(o.input, false);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(o.input, bytes, error)) {
    Complain(in_name, error);
    return kFailed;
  }
  if (IsCaptureMagic(bytes.data(), bytes.size()))
    return decode_capture(ReadCapture(bytes.data(), bytes.size(), o.capture.filter));
  if (o.capture.given) return UsageError("--pt, --ssrc, --port and --window apply to captures, and INPUT is a frame file");
  const std::string refusal = FrameFileRefusal(bytes.data(), bytes.size());
  if (!refusal.empty()) {
    Complain(in_name, refusal);
    return kFailed;
  }
  const FrameLayout layout = o.word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed;
  if (!o.info) {
    const std::string too_long =
        FrameFileBoundRefusal(bytes.data(), bytes.size(), layout, o.capture.max_hours, "raise the bound with --max-hours");
    if (!too_long.empty()) {
      Complain(in_name, too_long);
      return kFailed;
    }
  }
  const FrameRead read = ReadFrames(bytes.data(), bytes.size(), layout);
  if (read.frames.empty()) {
    Complain(in_name, DescribeReadError(read) + (read.status == ReadStatus::Truncated ? "; no complete frame" : "") +
                          (read.status == ReadStatus::Truncated ? LayoutHint(bytes, layout) : ""));
    return kFailed;
  }
  return o.info ? Info(o, bytes, read) : Decode(o, bytes, read);
}
