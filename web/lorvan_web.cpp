// The WebAssembly module's C entry points, called from web/lorvan.js: decoder
// handles, and whole frame files and captures read, refused, reported on and
// decoded by the same I/O library as lorvan-decode.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lorvan/decoder.h"
#include "tools/io/capture_reader.h"
#include "tools/io/capture_report.h"
#include "tools/io/decode_frames.h"
#include "tools/io/frame_file.h"
#include "tools/io/input_file.h"
#include "tools/io/output_bound.h"
#include "tools/io/playout.h"
#include "tools/io/stream_info.h"

using namespace lorvan;
using namespace lorvan::tools;

namespace {

// One decoded stream: its samples and, per frame, the type field of its
// first byte (4 for a lost frame, 5 for a pause the playout filled in) and
// the treatment.
struct WebStream {
  std::string title;
  std::vector<int16_t> samples;
  std::vector<uint8_t> kinds;
  std::vector<uint8_t> treatments;
};

// A pause the playout filled in, past the outcomes' own kinds.
constexpr uint8_t kPauseKind = LORVAN_FRAME_LOST + 1;

// By the tools' decoding loop; the kinds and treatments (which lorvan.js
// names) are the outcomes' own.
WebStream DecodeStream(const std::vector<FileFrame>& frames, const std::vector<bool>& lost) {
  WebStream out;
  out.samples.reserve(frames.size() * LORVAN_DECODER_FRAME_SAMPLES);
  out.kinds.reserve(frames.size());
  out.treatments.reserve(frames.size());
  DecodeFrames(frames, lost, [&out](const int16_t* pcm, const lorvan_outcome& outcome) {
    out.samples.insert(out.samples.end(), pcm, pcm + LORVAN_DECODER_FRAME_SAMPLES);
    out.kinds.push_back(static_cast<uint8_t>(outcome.kind));
    out.treatments.push_back(static_cast<uint8_t>(outcome.treatment));
    return true;
  });
  return out;
}

// Status as lorvan-decode's exit status: 0 decoded, 1 nothing decoded, 3 cut
// short (what came before was decoded).
struct WebRead {
  int status = 0;
  bool capture = false;
  std::string message;  // why nothing was decoded, or where the input is cut short
  std::string info;     // the report of lorvan-decode --info
  std::vector<WebStream> streams;
};

std::string FramesText(size_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// lorvan-decode's default bound on what an input decodes to: a page has no
// option to raise it, and an untransmitted frame a byte would otherwise fill
// the module's memory (8 MiB of them abort it).
constexpr const char* kRaiseBound = "lorvan-decode decodes it with a higher --max-hours";

void ReadFrameFile(WebRead& out, const std::string& name, const uint8_t* data, size_t size, FrameLayout layout) {
  const std::string refusal = FrameFileRefusal(data, size);
  if (!refusal.empty()) {
    out.status = 1;
    out.message = refusal;
    return;
  }
  const std::string too_long = FrameFileBoundRefusal(data, size, layout, kDefaultMaxHours, kRaiseBound);
  if (!too_long.empty()) {
    out.status = 1;
    out.message = too_long;
    return;
  }
  const FrameRead read = ReadFrames(data, size, layout);
  if (read.frames.empty()) {
    out.status = 1;
    out.message = DescribeReadError(read) + (read.status == ReadStatus::Truncated ? "; no complete frame" : "");
    return;
  }
  out.info = FormatFileInfo(name, layout, size, read);
  WebStream stream = DecodeStream(read.frames, {});
  stream.title = name;
  out.streams.push_back(std::move(stream));
  if (read.status == ReadStatus::Truncated) {
    out.status = 3;
    out.message = DescribeReadError(read) + "; decoded the " + FramesText(read.frames.size()) + " before it";
  }
}

void ReadCaptureBytes(WebRead& out, const std::string& name, const uint8_t* data, size_t size, int payload_type) {
  out.capture = true;
  CaptureFilter filter;
  filter.payload_type = payload_type;
  PlayoutOptions options;
  options.max_frames = FramesInHours(kDefaultMaxHours);
  const CaptureRead read = ReadCapture(data, size, filter);
  if (read.status == CaptureStatus::Unreadable) {
    out.status = 1;
    out.message = "cannot read the capture: " + read.error;
    return;
  }
  if (read.status == CaptureStatus::UnsupportedLink) {
    out.status = 1;
    out.message = read.error;
    return;
  }
  out.info = FormatCaptureInfo(name, read, filter, options);
  std::vector<FileFrame> frames;
  std::vector<bool> lost;
  int index = 0;
  for (const RtpStream& s : read.streams) {
    if (!IsSelected(s)) continue;
    ++index;
    const PlayoutStream playout = Playout(s, options);
    if (playout.counts.frames_capped) {
      // All streams or none, as lorvan-decode writes them.
      out.status = 1;
      out.message = "stream " + std::to_string(index) + " (" + DescribeStream(s.key) + ") " +
                    TooLongMessage(0, kDefaultMaxHours, kRaiseBound);
      out.streams.clear();
      return;
    }
    ToDecoderInput(playout, frames, lost);
    WebStream stream = DecodeStream(frames, lost);
    for (size_t i = 0; i < playout.frames.size(); ++i) {
      if (playout.frames[i].source == FrameSource::Pause) stream.kinds[i] = kPauseKind;
    }
    stream.title = name + ": " + DescribeStream(s.key);
    out.streams.push_back(std::move(stream));
  }
  const bool damaged = read.status == CaptureStatus::Damaged;
  if (out.streams.empty()) {
    out.status = 1;
    out.message = (damaged ? read.error + "; " : "") + NoStreamMessage(filter, read);
  } else if (damaged) {
    out.status = 3;
    out.message = read.error + "; decoded the packets before it";
  }
}

const WebStream* StreamAt(const WebRead* r, int i) {
  return r && i >= 0 && static_cast<size_t>(i) < r->streams.size() ? &r->streams[i] : nullptr;
}

}  // namespace

extern "C" {

// Decoders: one per stream, each independent.
EMSCRIPTEN_KEEPALIVE lorvan_decoder* lorvan_web_decoder_new(int mode) { return lorvan_decoder_create(mode); }
EMSCRIPTEN_KEEPALIVE void lorvan_web_decoder_free(lorvan_decoder* d) { lorvan_decoder_destroy(d); }
EMSCRIPTEN_KEEPALIVE void lorvan_web_decoder_reset(lorvan_decoder* d, int mode) { lorvan_decoder_reset(d, mode); }
// Bytes the frame takes by its first byte (24, 20, 4 or 1).
EMSCRIPTEN_KEEPALIVE int lorvan_web_frame_bytes(int first_byte) {
  return lorvan_frame_bytes(static_cast<uint8_t>(first_byte));
}
// Decodes the frame in packet[0..23] (zero past its length), or a lost frame
// for a null packet, into pcm[0..239]; returns the treatment.
EMSCRIPTEN_KEEPALIVE int lorvan_web_decode(lorvan_decoder* d, const uint8_t* packet, int16_t* pcm) {
  const lorvan_outcome o = packet ? lorvan_decoder_decode(d, packet, LORVAN_DECODER_MAX_FRAME_BYTES, pcm)
                                  : lorvan_decoder_decode_lost(d, pcm);
  return o.treatment;
}

// The largest input lorvan-decode reads.
EMSCRIPTEN_KEEPALIVE double lorvan_web_max_input_bytes() { return static_cast<double>(kMaxInputBytes); }

// Whole files: a capture by its magic, else frames in the given layout.
EMSCRIPTEN_KEEPALIVE WebRead* lorvan_web_read(const char* name, const uint8_t* data, size_t size, int word_aligned,
                                              int payload_type) {
  auto* out = new WebRead();
  if (IsCaptureMagic(data, size)) {
    ReadCaptureBytes(*out, name, data, size, payload_type);
  } else {
    ReadFrameFile(*out, name, data, size, word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed);
  }
  return out;
}
EMSCRIPTEN_KEEPALIVE void lorvan_web_read_free(WebRead* r) { delete r; }
EMSCRIPTEN_KEEPALIVE int lorvan_web_read_status(const WebRead* r) { return r->status; }
EMSCRIPTEN_KEEPALIVE int lorvan_web_read_is_capture(const WebRead* r) { return r->capture; }
EMSCRIPTEN_KEEPALIVE const char* lorvan_web_read_message(const WebRead* r) { return r->message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* lorvan_web_read_info(const WebRead* r) { return r->info.c_str(); }
EMSCRIPTEN_KEEPALIVE int lorvan_web_read_streams(const WebRead* r) { return static_cast<int>(r->streams.size()); }
EMSCRIPTEN_KEEPALIVE const char* lorvan_web_stream_title(const WebRead* r, int i) {
  const WebStream* s = StreamAt(r, i);
  return s ? s->title.c_str() : "";
}
EMSCRIPTEN_KEEPALIVE int lorvan_web_stream_frames(const WebRead* r, int i) {
  const WebStream* s = StreamAt(r, i);
  return s ? static_cast<int>(s->kinds.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE const int16_t* lorvan_web_stream_samples(const WebRead* r, int i) {
  const WebStream* s = StreamAt(r, i);
  return s ? s->samples.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* lorvan_web_stream_kinds(const WebRead* r, int i) {
  const WebStream* s = StreamAt(r, i);
  return s ? s->kinds.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* lorvan_web_stream_treatments(const WebRead* r, int i) {
  const WebStream* s = StreamAt(r, i);
  return s ? s->treatments.data() : nullptr;
}

}  // extern "C"
