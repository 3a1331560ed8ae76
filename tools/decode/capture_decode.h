#ifndef LORVAN_TOOLS_DECODE_CAPTURE_DECODE_H
#define LORVAN_TOOLS_DECODE_CAPTURE_DECODE_H

// lorvan-decode on a packet capture: one output per RTP stream of the
// payload type, and a report on each.

#include <string>

#include "tools/io/capture_reader.h"
#include "tools/io/output_bound.h"
#include "tools/io/playout.h"

namespace lorvan::tools {

struct CaptureOptions {
  CaptureFilter filter;
  PlayoutOptions playout;  // its max_frames: the frames of max_hours
  double max_hours = kDefaultMaxHours;
  bool given = false;  // any of --pt, --ssrc, --port, --window on the command line
};

// Does `path` name a regular file that starts like a capture? (Only regular
// files are looked into: a pipe read here would lose its first bytes.)
bool IsCaptureFile(const std::string& path);

// Reports on or decodes the streams of `read`; returns the exit status.
// `output` is empty with `info`; `quiet` leaves out the report on standard error.
int DecodeCapture(const std::string& input, const std::string& output, bool raw, bool info, bool quiet,
                  const CaptureOptions& options, const CaptureRead& read);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_DECODE_CAPTURE_DECODE_H
