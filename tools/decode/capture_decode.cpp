#include "tools/decode/capture_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/io/capture_report.h"
#include "tools/io/audio_output.h"
#include "tools/io/output_bound.h"
#include "tools/io/input_file.h"
#include "tools/decode/decode_output.h"

namespace lorvan::tools {

namespace {

// What becomes of the other streams when one cannot be written.
std::string NothingWritten(size_t streams) {
  return streams > 1 ? "; nothing written (of " + std::to_string(streams) + " streams: all or none)" : "";
}

}  // namespace

bool IsCaptureFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t magic[4] = {};
  const bool capture =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, magic, 4) == 4 && IsCaptureMagic(magic, 4);
  close(fd);
  return capture;
}

int DecodeCapture(const std::string& input, const std::string& output, bool raw, bool info, bool quiet,
                  const CaptureOptions& o, const CaptureRead& read) {
  const std::string in_name = DisplayName(input, false);
  if (read.status == CaptureStatus::Unreadable) {
    Complain(in_name, "cannot read the capture: " + read.error);
    return kFailed;
  }
  if (read.status == CaptureStatus::UnsupportedLink) {
    Complain(in_name, read.error);
    return kFailed;
  }
  const bool damaged = read.status == CaptureStatus::Damaged;
  const std::string damage = damaged ? read.error + "; " : "";
  std::vector<const RtpStream*> selected;
  for (const RtpStream& s : read.streams) {
    if (IsSelected(s)) selected.push_back(&s);
  }

  if (info) {
    std::fputs(FormatCaptureInfo(in_name, read, o.filter, o.playout).c_str(), stdout);
    if (damaged) Complain(in_name, damage + "counted the packets before it");
    return damaged ? kTruncated : kOk;
  }

  if (selected.empty()) {
    if (damaged) Complain(in_name, read.error);
    Complain(in_name, NoStreamMessage(o.filter, read));
    return kFailed;
  }
  const std::string out_name = DisplayName(output, true);
  if (output == "-" && selected.size() > 1) {
    Complain(out_name, "takes one stream, and " + std::to_string(selected.size()) +
                           " streams match: choose one with --ssrc or --port, or name a file or a directory");
    return kFailed;
  }
  if (output == "-" && isatty(STDOUT_FILENO)) {
    Complain(out_name, "is a terminal; redirect it to a file or a pipe");
    return kFailed;
  }
  const bool into_directory = output != "-" && IsDirectory(output);
  const AudioFormat format = into_directory ? (raw ? AudioFormat::Raw : AudioFormat::Wav) : FormatForOutput(output, raw);

  // All of a capture or nothing: every stream is played out and checked,
  // then decoded into a temporary file beside its name, and only once all
  // are complete are they renamed over their names.
  struct StreamOutput {
    const RtpStream* stream;
    std::string name;
    PlayoutStream playout;
    AudioOutput audio;
  };
  std::vector<StreamOutput> outputs(selected.size());
  for (size_t i = 0; i < selected.size(); ++i) {
    StreamOutput& out = outputs[i];
    out.stream = selected[i];
    out.name = output;
    if (into_directory) {
      out.name = StreamOutputName(output, out.stream->key, true, format == AudioFormat::Raw ? ".raw" : ".wav");
    } else if (selected.size() > 1) {
      out.name = StreamOutputName(output, out.stream->key, false, "");
    }
    out.playout = Playout(*out.stream, o.playout);
    std::string refusal;
    if (out.playout.counts.frames_capped) {
      Complain(in_name, "stream " + std::to_string(i + 1) + " (" + DescribeStream(out.stream->key) + ") " +
                            TooLongMessage(0, o.max_hours, "raise the bound with --max-hours") + NothingWritten(selected.size()));
      return kFailed;
    }
    if (format == AudioFormat::Wav && out.playout.frames.size() > kMaxWavFrames) {
      refusal = WavTooLongMessage(out.playout.frames.size());
    } else if (SameFile(input, out.name)) {
      refusal = "is the input file; it would be overwritten";
    }
    if (!refusal.empty()) {
      Complain(DisplayName(out.name, true), refusal + NothingWritten(selected.size()));
      return kFailed;
    }
  }

  if (!quiet) std::fputs(FormatCaptureSummary(read, o.filter.payload_type).c_str(), stderr);
  // The streams decoded together, each into its temporary file.
  std::vector<std::vector<FileFrame>> frames(outputs.size());
  std::vector<std::vector<bool>> lost(outputs.size());
  std::vector<OutputJob> jobs;
  for (size_t i = 0; i < outputs.size(); ++i) {
    ToDecoderInput(outputs[i].playout, frames[i], lost[i]);
    jobs.push_back({&outputs[i].audio, &outputs[i].name, &frames[i], &lost[i]});
  }
  std::string decode_error;
  const int failed = DecodeIntoAll(jobs, format, decode_error);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const StreamOutput& out = outputs[i];
    if (!quiet) std::fputs(FormatStreamReport(i + 1, *out.stream, out.playout, DisplayName(out.name, true)).c_str(), stderr);
    if (static_cast<int>(i) == failed) {
      Complain(DisplayName(out.name, true), decode_error + NothingWritten(outputs.size()));
      return kFailed;  // the streams decoded so far are discarded with their temporary files
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::string error;
    if (!outputs[i].audio.Commit(error)) {
      // Only a folder changed under the run fails here, and the renames before stay.
      Complain(DisplayName(outputs[i].name, true),
               error + (i > 0 ? "; the " + std::to_string(i) + " streams before it are written" : ""));
      return kFailed;
    }
  }
  if (damaged) Complain(in_name, damage + "decoded the packets before it");
  return damaged ? kTruncated : kOk;
}

}  // namespace lorvan::tools
