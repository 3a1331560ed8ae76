#include "tools/decode/capture_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tools/io/capture_report.h"
#include "tools/io/audio_output.h"
#include "tools/io/input_file.h"
#include "tools/decode/decode_output.h"

namespace lorvan::tools {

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

  if (!quiet) std::fputs(FormatCaptureSummary(read, o.filter.payload_type).c_str(), stderr);
  bool failed = false;
  std::vector<FileFrame> frames;
  std::vector<bool> lost;
  size_t number = 0;
  for (const RtpStream* s : selected) {
    std::string name = output;
    if (into_directory) {
      name = StreamOutputName(output, s->key, true, format == AudioFormat::Raw ? ".raw" : ".wav");
    } else if (selected.size() > 1) {
      name = StreamOutputName(output, s->key, false, "");
    }
    const PlayoutStream playout = Playout(*s, o.playout);
    ToDecoderInput(playout, frames, lost);
    std::string error;
    bool written = false;
    if (SameFile(input, name)) {
      error = "is the input file; it would be overwritten";
    } else {
      written = DecodeToOutput(name, format, frames, lost, error);
    }
    const std::string report = FormatStreamReport(++number, *s, playout, DisplayName(name, true));
    if (!quiet) std::fputs(report.c_str(), stderr);
    if (!written) {
      Complain(DisplayName(name, true), error);
      failed = true;
    }
  }
  if (damaged) Complain(in_name, damage + "decoded the packets before it");
  return failed ? kFailed : damaged ? kTruncated : kOk;
}

}  // namespace lorvan::tools
