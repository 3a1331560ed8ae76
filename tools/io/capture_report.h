#ifndef LORVAN_TOOLS_IO_CAPTURE_REPORT_H
#define LORVAN_TOOLS_IO_CAPTURE_REPORT_H

// What a capture held and what became of each stream, in "name: value"
// lines; and the names of the files the streams are written to.

#include <string>

#include "tools/io/capture_reader.h"
#include "tools/io/playout.h"

namespace lorvan::tools {

// "10.0.0.1:5004", "[2001:db8::1]:5004".
std::string FormatEndpoint(const Endpoint& e);

// "SSRC 0x1234abcd, 10.0.0.1:40000 -> 10.0.0.2:5004".
std::string DescribeStream(const StreamKey& key);

// "1234abcd-10.0.0.1_40000-10.0.0.2_5004": only characters that are safe in
// a file name (IPv6 colons become dots).
std::string StreamFileTag(const StreamKey& key);

// Where stream `key` goes when several streams share OUTPUT: its tag goes
// between the name and its extension ("call.wav" -> "call-TAG.wav"). With
// `into_directory`, OUTPUT is a directory and the file is TAG + extension.
std::string StreamOutputName(const std::string& output, const StreamKey& key, bool into_directory,
                             const std::string& extension);

// The capture as a whole: format, link type, packet records by what they were.
std::string FormatCaptureSummary(const CaptureRead& read, int payload_type);

// One stream: its header line, then indented counts.
std::string FormatStreamReport(size_t number, const RtpStream& stream, const PlayoutStream& playout,
                               const std::string& output);

// A line a stream that lacks the payload type gets in a "no stream" message.
std::string FormatUnselectedStream(const RtpStream& stream);

// The report of `lorvan-decode --info` on a capture named `name`: the
// summary, each stream of the payload type through the playout, and the
// other streams.
std::string FormatCaptureInfo(const std::string& name, const CaptureRead& read, const CaptureFilter& filter,
                              const PlayoutOptions& playout);

// Why nothing is decoded when no stream has the filter's payload type: what
// the filter left out, or the streams the capture has.
std::string NoStreamMessage(const CaptureFilter& filter, const CaptureRead& read);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_CAPTURE_REPORT_H
