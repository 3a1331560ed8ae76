// lorvan._lorvan: the decoder object, frame files and packet captures for
// Python. Every stream gets a decoder of its own; the decoding, the reading
// and the writing run without the interpreter lock, so threads decode
// streams side by side. The package's __init__.py wraps this module.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frame.h"
#include "encoder/stream.h"
#include "lorvan/decoder.h"
#include "lorvan/encoder.h"
#include "tools/io/audio_output.h"
#include "tools/io/capture_reader.h"
#include "tools/io/capture_report.h"
#include "tools/io/decode_frames.h"
#include "tools/io/drop_list.h"
#include "tools/io/frame_file.h"
#include "tools/io/input_file.h"
#include "tools/io/playout.h"
#include "tools/io/output_bound.h"

namespace py = pybind11;
using namespace lorvan;
using namespace lorvan::tools;

namespace {

struct Decoded {
  std::vector<int16_t> samples;
  std::vector<uint8_t> treatment;  // one a frame, a LORVAN_* treatment
  uint32_t history_clears = 0;
};

// One stream through one new decoder, by the tools' decoding loop. Runs
// without the interpreter lock.
Decoded DecodeSequence(const std::vector<FileFrame>& frames, const std::vector<bool>& lost) {
  Decoded out;
  out.samples.reserve(frames.size() * kFrameSamples);
  out.treatment.reserve(frames.size());
  const bool done = DecodeFrames(frames, lost, [&out](const int16_t* pcm, const lorvan_outcome& outcome) {
    out.samples.insert(out.samples.end(), pcm, pcm + kFrameSamples);
    out.treatment.push_back(static_cast<uint8_t>(outcome.treatment));
    out.history_clears += static_cast<uint32_t>(outcome.histories_cleared);
    return true;
  });
  if (!done) throw std::bad_alloc();
  return out;
}

// Streams side by side through one decoder bank, each with a new decoder
// of its own. Runs without the interpreter lock.
std::vector<Decoded> DecodeTogether(const std::vector<FrameSequence>& sequences) {
  std::vector<Decoded> out(sequences.size());
  for (size_t i = 0; i < sequences.size(); ++i) {
    out[i].samples.resize(sequences[i].frames->size() * kFrameSamples);
    out[i].treatment.resize(sequences[i].frames->size());
  }
  DecodeSequences(sequences, [&](size_t i, size_t f, const int16_t* pcm, const lorvan_outcome& outcome) {
    std::memcpy(out[i].samples.data() + f * kFrameSamples, pcm, kFrameSamples * sizeof *pcm);
    out[i].treatment[f] = static_cast<uint8_t>(outcome.treatment);
    out[i].history_clears += static_cast<uint32_t>(outcome.histories_cleared);
  });
  return out;
}

// A vector handed to numpy without a copy.
template <typename T>
py::array_t<T> ToArray(std::vector<T>&& values, std::vector<py::ssize_t> shape = {}) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  if (shape.empty()) shape = {static_cast<py::ssize_t>(owned->size())};
  return py::array_t<T>(shape, owned->data(), owner);
}

// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, a contiguous numpy array). Taken and released with the lock held.
class BytesView {
 public:
  explicit BytesView(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~BytesView() { PyBuffer_Release(&view_); }
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

int16_t ModeArgument(const py::object& mode) {
  // Taken as any object, so that a wrong one gets this message, not the binding's.
  if (!py::isinstance<py::int_>(mode) || py::isinstance<py::bool_>(mode))
    throw py::value_error("mode " + py::repr(mode).cast<std::string>() + " is not an integer (0 selects 5.3 kbit/s)");
  const py::int_ value(mode);
  if (value < py::int_(INT16_MIN) || value > py::int_(INT16_MAX))
    throw py::value_error("mode " + py::repr(mode).cast<std::string>() + " is not a 16-bit value (0 selects 5.3 kbit/s)");
  return static_cast<int16_t>(value.cast<long long>());
}

[[noreturn]] void RaiseOsError(const std::string& message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

// Runs `work` under an object's lock with the interpreter lock released.
// The object's lock is taken only once the interpreter lock is given up, and
// given back before the interpreter lock is taken again, so a thread that
// waits for one of the two never holds the other.
template <typename Work>
void LockedWithoutInterpreter(std::mutex& mutex, Work&& work) {
  py::gil_scoped_release release;
  mutex.lock();
  try {
    work();
  } catch (...) {
    mutex.unlock();
    throw;
  }
  mutex.unlock();
}

// One decoder for one stream at a time. The lock keeps two threads that
// share a decoder from mixing its state; separate decoders never wait.
class PyDecoder {
 public:
  explicit PyDecoder(const py::object& mode)
      : decoder_(lorvan_decoder_create(ModeArgument(mode)), lorvan_decoder_destroy) {
    if (!decoder_) throw std::bad_alloc();
  }

  void Reset(const py::object& mode) {
    const int16_t m = ModeArgument(mode);
    WithoutInterpreter([&] {
      lorvan_decoder_reset(decoder_.get(), m);
      last_ = -1;
      lost_count_ = 0;
    });
  }

  py::array_t<int16_t> Decode(const py::object& frame) {
    std::array<uint8_t, kPacketBytes> packet{};
    size_t size = 0;
    const bool lost = frame.is_none();
    if (!lost) {
      const BytesView view(frame);
      CheckFrame(view.data(), view.size());
      std::memcpy(packet.data(), view.data(), view.size());
      size = view.size();
    }
    py::array_t<int16_t> pcm(kFrameSamples);
    int16_t* out = pcm.mutable_data();
    WithoutInterpreter([&] {
      const lorvan_outcome o = lost ? lorvan_decoder_decode_lost(decoder_.get(), out)
                                    : lorvan_decoder_decode(decoder_.get(), packet.data(), size, out);
      last_ = o.treatment;
      lost_count_ = lost ? (lost_count_ < 10 ? lost_count_ + 1 : 10) : 0;
      history_clears_ += static_cast<uint32_t>(o.histories_cleared);
    });
    return pcm;
  }

  py::object LastFrame() {
    const int last = Read([&] { return last_; });
    return last < 0 ? py::object(py::none()) : py::object(py::str(lorvan_treatment_name(last)));
  }
  int LostCount() {
    return Read([&] { return lost_count_; });
  }
  uint32_t HistoryClears() {
    return Read([&] { return history_clears_; });
  }

 private:
  // A frame is its kind's bytes (24, 20, 4 or 1) and at most a whole packet;
  // bytes past its kind's length are filler, which the decoder never reads.
  static void CheckFrame(const uint8_t* data, size_t size) {
    if (size == 0) throw py::value_error("empty frame: a frame has at least its first byte, which gives its kind");
    const size_t needed = static_cast<size_t>(lorvan_frame_bytes(data[0]));
    if (size < needed) {
      throw py::value_error(std::string("truncated ") + FrameKindName(data[0]) + " frame: it takes " +
                            std::to_string(needed) + " bytes, got " + std::to_string(size));
    }
    if (size > static_cast<size_t>(kPacketBytes)) {
      throw py::value_error(std::to_string(size) + " bytes are more than one frame (at most " +
                            std::to_string(kPacketBytes) + "): decode_stream() takes a whole stream");
    }
  }

  template <typename Work>
  void WithoutInterpreter(Work&& work) {
    LockedWithoutInterpreter(mutex_, work);
  }

  // Reads a field under the decoder's lock. With the interpreter lock held:
  // the decoder's lock is never held by a thread waiting for the interpreter.
  template <typename Get>
  auto Read(Get&& get) -> decltype(get()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return get();
  }

  std::unique_ptr<lorvan_decoder, void (*)(lorvan_decoder*)> decoder_;
  std::mutex mutex_;
  int last_ = -1;  // treatment of the last frame, -1 before the first
  int lost_count_ = 0;  // consecutive lost frames filled in, held at 10
  uint32_t history_clears_ = 0;
};

// Frame kinds by type field, -1 for a lost frame; and the byte offsets.
py::array_t<int8_t> Kinds(const std::vector<FileFrame>& frames, const std::vector<bool>& lost) {
  std::vector<int8_t> kinds(frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    kinds[i] = i < lost.size() && lost[i] ? int8_t{-1} : static_cast<int8_t>(frames[i].bytes[0] & 3);
  return ToArray(std::move(kinds));
}

void PutDecoded(py::dict& out, Decoded&& decoded) {
  out["samples"] = ToArray(std::move(decoded.samples));
  out["treatment"] = ToArray(std::move(decoded.treatment));
  out["history_clears"] = decoded.history_clears;
}

// A frame stream's reading and decoding, as decode_stream returns it.
py::dict StreamResult(const FrameRead& read, const std::vector<bool>& lost, Decoded&& decoded) {
  py::dict out;
  out["status"] = read.status == ReadStatus::Ok ? "ok" : read.status == ReadStatus::Empty ? "empty" : "truncated";
  out["error"] = DescribeReadError(read);
  out["error_offset"] = read.error_offset;
  out["kinds"] = Kinds(read.frames, lost);
  std::vector<uint64_t> offsets(read.frames.size());
  for (size_t i = 0; i < read.frames.size(); ++i) offsets[i] = read.frames[i].offset;
  out["offsets"] = ToArray(std::move(offsets));
  PutDecoded(out, std::move(decoded));
  return out;
}

// `lost_frames` are frame numbers; `drop_list` a list as lorvan-decode's
// --drop takes it ("5,10-12,40-"), whose frames past the end are ignored.
constexpr const char* kRaiseMaxHours = "raise the bound with max_hours=";

double MaxHoursArgument(double hours) {
  if (!MaxHoursValid(hours))
    throw py::value_error("max_hours " + py::repr(py::float_(hours)).cast<std::string>() +
                          " is not a number of hours above 0, at most " + HoursText(kMostMaxHours));
  return hours;
}

py::dict DecodeStream(const py::object& data, bool word_aligned, const std::vector<long long>& lost_frames,
                      const std::optional<std::string>& drop_list, double max_hours) {
  MaxHoursArgument(max_hours);
  std::vector<FrameRange> ranges;
  std::string lost_error;
  if (drop_list && !ParseDropList(*drop_list, ranges, lost_error)) throw py::value_error("lost: " + lost_error);
  const BytesView view(data);
  // What lorvan-decode refuses as a frame file, this refuses as a stream.
  const FrameLayout layout = word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed;
  std::string refusal = FrameFileRefusal(view.data(), view.size());
  if (refusal.empty()) refusal = FrameFileBoundRefusal(view.data(), view.size(), layout, max_hours, kRaiseMaxHours);
  if (!refusal.empty()) {
    py::dict out;
    out["status"] = "refused";
    out["error"] = refusal;
    return out;
  }
  FrameRead read;
  std::vector<bool> lost;
  Decoded decoded;
  {
    py::gil_scoped_release release;
    read = ReadFrames(view.data(), view.size(), layout);
    lost = LostFrames(read.frames.size(), ranges, 0.0, 1);
    for (long long n : lost_frames) {
      if (n < 0 || static_cast<unsigned long long>(n) >= read.frames.size()) {
        lost_error = "lost frame " + std::to_string(n) + ": the stream has " + std::to_string(read.frames.size()) +
                     " frames (numbered from 0)";
        break;
      }
      lost[static_cast<size_t>(n)] = true;
    }
    if (lost_error.empty()) decoded = DecodeSequence(read.frames, lost);
  }
  if (!lost_error.empty()) throw py::value_error(lost_error);

  return StreamResult(read, lost, std::move(decoded));
}

// Many inputs decoded together through one bank: each a frame stream
// (bytes-like, split as decode_stream splits it) or a pair (rows, lost) as
// _decode_frames takes it. One result each, as those two give it.
py::list DecodeMany(const py::list& items, bool word_aligned, double max_hours) {
  MaxHoursArgument(max_hours);
  const FrameLayout layout = word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed;
  const size_t n = items.size();
  std::vector<std::unique_ptr<BytesView>> views(n);
  std::vector<py::array_t<uint8_t, py::array::c_style>> rows(n);
  std::vector<py::array_t<bool, py::array::c_style>> flags(n);
  for (size_t i = 0; i < n; ++i) {
    const py::handle item = items[i];
    if (py::isinstance<py::tuple>(item)) {
      const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      if (pair.size() != 2) throw py::value_error("a capture stream's frames: a pair (rows, lost)");
      rows[i] = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(pair[0]);
      flags[i] = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(pair[1]);
      if (!rows[i] || rows[i].ndim() != 2 || rows[i].shape(1) != kPacketBytes)
        throw py::value_error("frames: an array of shape (n, 24) of uint8");
      if (!flags[i] || flags[i].ndim() != 1 || flags[i].shape(0) != rows[i].shape(0))
        throw py::value_error("lost: one flag a frame");
    } else {
      views[i] = std::make_unique<BytesView>(item);
    }
  }
  std::vector<FrameRead> reads(n);
  std::vector<std::vector<bool>> lost(n);
  std::vector<std::string> refusals(n);
  std::vector<Decoded> decoded;
  {
    py::gil_scoped_release release;
    std::vector<FrameSequence> sequences(n);
    for (size_t i = 0; i < n; ++i) {
      if (views[i]) {
        refusals[i] = FrameFileRefusal(views[i]->data(), views[i]->size());
        if (refusals[i].empty())
          refusals[i] = FrameFileBoundRefusal(views[i]->data(), views[i]->size(), layout, max_hours, kRaiseMaxHours);
      }
      if (!refusals[i].empty()) {
        // Refused as decode_stream refuses it: no frames, nothing decoded.
      } else if (views[i]) {
        reads[i] = ReadFrames(views[i]->data(), views[i]->size(), layout);
      } else {
        const size_t count = static_cast<size_t>(rows[i].shape(0));
        reads[i].frames.resize(count);
        lost[i].resize(count);
        for (size_t f = 0; f < count; ++f) {
          FileFrame& frame = reads[i].frames[f];
          std::memcpy(frame.bytes.data(), rows[i].data() + f * kPacketBytes, kPacketBytes);
          frame.size = FrameBytes(frame.bytes[0] & 3);
          lost[i][f] = flags[i].data()[f];
        }
      }
      sequences[i] = {&reads[i].frames, &lost[i]};
    }
    decoded = DecodeTogether(sequences);
  }
  py::list out;
  for (size_t i = 0; i < n; ++i) {
    if (!refusals[i].empty()) {
      py::dict d;
      d["status"] = "refused";
      d["error"] = refusals[i];
      out.append(d);
    } else if (views[i]) {
      out.append(StreamResult(reads[i], lost[i], std::move(decoded[i])));
    } else {
      py::dict d;
      PutDecoded(d, std::move(decoded[i]));
      out.append(d);
    }
  }
  return out;
}

// Frames as rows of 24 bytes (zero past each frame's length), with a flag
// for each frame to go in as lost.
py::dict DecodeFramesArray(const py::array_t<uint8_t, py::array::c_style>& rows,
                           const py::array_t<bool, py::array::c_style>& lost_flags) {
  if (rows.ndim() != 2 || rows.shape(1) != kPacketBytes)
    throw py::value_error("frames: an array of shape (n, 24) of uint8");
  if (lost_flags.ndim() != 1 || lost_flags.shape(0) != rows.shape(0))
    throw py::value_error("lost: one flag a frame");
  const size_t n = static_cast<size_t>(rows.shape(0));
  const uint8_t* bytes = rows.data();
  const bool* flags = lost_flags.data();
  Decoded decoded;
  std::vector<FileFrame> frames(n);
  std::vector<bool> lost(n);
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(frames[i].bytes.data(), bytes + i * kPacketBytes, kPacketBytes);
      frames[i].size = lorvan_frame_bytes(frames[i].bytes[0]);
      lost[i] = flags[i];
    }
    decoded = DecodeSequence(frames, lost);
  }
  py::dict out;
  PutDecoded(out, std::move(decoded));
  return out;
}

py::dict CountsOf(const PlayoutStream& playout) {
  py::dict d;
  for (const StreamCounter& counter : StreamCounters()) d[counter.key] = counter.value(playout);
  d["frames_capped"] = playout.counts.frames_capped;
  return d;
}

py::dict CaptureCountsOf(const CaptureCounts& c) {
  py::dict d;
  d["records"] = c.records;
  d["rtp"] = c.rtp;
  d["filtered"] = c.filtered;
  d["rtcp"] = c.rtcp;
  d["not_rtp"] = c.not_rtp;
  d["not_udp"] = c.not_udp;
  d["not_ip"] = c.not_ip;
  d["fragments"] = c.fragments;
  d["malformed"] = c.malformed;
  return d;
}

// One stream of the payload type, played out as a receiver would.
struct PlayedStream {
  const RtpStream* stream;
  PlayoutStream playout;
  std::vector<FileFrame> frames;
  std::vector<bool> lost;
  Decoded decoded;
};

py::dict ReadCaptureStreams(const std::optional<std::string>& path, const py::object& data, int payload_type,
                            std::optional<uint32_t> ssrc, std::optional<int> port, int window, bool decode,
                            double max_hours) {
  MaxHoursArgument(max_hours);
  if (payload_type < 0 || payload_type > 127)
    throw py::value_error("payload type " + std::to_string(payload_type) + " is not 0 to 127");
  if (window < 1 || window > kMaxWindow)
    throw py::value_error("window " + std::to_string(window) + " is not 1 to " + std::to_string(kMaxWindow));
  if (port && (*port < 1 || *port > 65535)) throw py::value_error("port " + std::to_string(*port) + " is not 1 to 65535");
  CaptureFilter filter;
  filter.payload_type = payload_type;
  filter.ssrc = ssrc;
  if (port) filter.port = static_cast<uint16_t>(*port);
  PlayoutOptions options;
  options.window = window;
  options.max_frames = FramesInHours(max_hours);

  std::unique_ptr<BytesView> view;
  if (!path) view = std::make_unique<BytesView>(data);
  CaptureRead read;
  std::vector<PlayedStream> played;
  std::string too_long;
  {
    py::gil_scoped_release release;
    read = path ? ReadCaptureFile(*path, filter) : ReadCapture(view->data(), view->size(), filter);
    for (const RtpStream& s : read.streams) {
      if (!IsSelected(s)) continue;
      PlayedStream p{&s, Playout(s, options), {}, {}, {}};
      if (p.playout.counts.frames_capped) {
        too_long = "stream " + std::to_string(played.size() + 1) + " (" + DescribeStream(s.key) + ") " +
                   TooLongMessage(0, max_hours, kRaiseMaxHours);
        break;
      }
      played.push_back(std::move(p));
    }
    // Decoded once all are known to fit: a capture is refused whole.
    if (too_long.empty()) {
      for (PlayedStream& p : played) ToDecoderInput(p.playout, p.frames, p.lost);
      if (decode) {
        // The capture's streams together, through one bank.
        std::vector<FrameSequence> sequences;
        for (const PlayedStream& p : played) sequences.push_back({&p.frames, &p.lost});
        std::vector<Decoded> decoded = DecodeTogether(sequences);
        for (size_t i = 0; i < played.size(); ++i) played[i].decoded = std::move(decoded[i]);
      }
    }
  }
  if (!too_long.empty()) throw py::value_error(too_long);
  if (read.status == CaptureStatus::Unreadable) throw py::value_error("cannot read the capture: " + read.error);
  if (read.status == CaptureStatus::UnsupportedLink) throw py::value_error(read.error);

  py::dict out;
  out["status"] = read.status == CaptureStatus::Damaged ? "damaged" : "ok";
  out["error"] = read.error;
  out["format"] = read.format;
  out["link"] = read.link_name;
  out["counts"] = CaptureCountsOf(read.counts);
  out["summary"] = FormatCaptureSummary(read, payload_type);
  py::list others;
  for (const RtpStream& s : read.streams) {
    if (!IsSelected(s)) others.append(FormatUnselectedStream(s));
  }
  out["other_streams"] = others;
  py::list streams;
  size_t number = 0;
  for (PlayedStream& p : played) {
    const RtpStream& s = *p.stream;
    py::dict d;
    d["ssrc"] = s.key.ssrc;
    d["source"] = FormatEndpoint(s.key.source);
    d["destination"] = FormatEndpoint(s.key.destination);
    d["description"] = DescribeStream(s.key);
    d["tag"] = StreamFileTag(s.key);
    d["report"] = FormatStreamReport(++number, s, p.playout, "");
    d["counts"] = CountsOf(p.playout);
    py::list types;
    for (size_t pt = 0; pt < s.payload_types.size(); ++pt) {
      if (s.payload_types.test(pt)) types.append(pt);
    }
    d["payload_types"] = types;
    d["first_time"] = s.first_time;
    d["last_time"] = s.last_time;
    const size_t n = p.playout.frames.size();
    std::vector<uint8_t> rows(n * kPacketBytes);
    std::vector<uint8_t> sources(n);
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(rows.data() + i * kPacketBytes, p.playout.frames[i].bytes.data(), kPacketBytes);
      sources[i] = static_cast<uint8_t>(p.playout.frames[i].source);
    }
    d["frame_rows"] = ToArray(std::move(rows), {static_cast<py::ssize_t>(n), kPacketBytes});
    d["sources"] = ToArray(std::move(sources));
    d["kinds"] = Kinds(p.frames, p.lost);
    if (decode) PutDecoded(d, std::move(p.decoded));
    streams.append(d);
  }
  out["streams"] = streams;
  return out;
}

void WriteAudio(const std::string& path, const py::array& samples, bool raw) {
  if (path.empty() || path == "-") throw py::value_error("write_wav needs a file name");
  if (!py::isinstance<py::array_t<int16_t>>(samples) || samples.ndim() != 1)
    throw py::value_error("samples: a one-dimensional numpy array of int16");
  const auto contiguous = py::array_t<int16_t, py::array::c_style>::ensure(samples);
  std::string error;
  bool ok = false;
  {
    py::gil_scoped_release release;
    AudioOutput output;
    ok = output.Open(path, FormatForOutput(path, raw), error) &&
         output.Write(contiguous.data(), static_cast<size_t>(contiguous.size()), error) && output.Commit(error);
  }
  if (!ok) RaiseOsError(path + ": " + error);
}

// Several files, all written or none: each is finished beside its name and
// only once all are complete are they renamed over their names.
void WriteAudioAll(const std::vector<std::string>& paths, const std::vector<py::array>& samples, bool raw) {
  if (paths.size() != samples.size()) throw py::value_error("one array of samples a path");
  std::vector<py::array_t<int16_t, py::array::c_style>> arrays;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty() || paths[i] == "-") throw py::value_error("write_wavs needs file names");
    if (!py::isinstance<py::array_t<int16_t>>(samples[i]) || samples[i].ndim() != 1)
      throw py::value_error("samples: one-dimensional numpy arrays of int16");
    arrays.push_back(py::array_t<int16_t, py::array::c_style>::ensure(samples[i]));
  }
  std::string error;
  size_t failed = paths.size();
  size_t committed = 0;
  {
    py::gil_scoped_release release;
    std::vector<AudioOutput> outputs(paths.size());
    for (size_t i = 0; i < paths.size() && failed == paths.size(); ++i) {
      if (!outputs[i].Open(paths[i], FormatForOutput(paths[i], raw), error) ||
          !outputs[i].Write(arrays[i].data(), static_cast<size_t>(arrays[i].size()), error) ||
          !outputs[i].Finish(error))
        failed = i;
    }
    for (; failed == paths.size() && committed < paths.size(); ++committed) {
      if (!outputs[committed].Commit(error)) failed = committed;
    }
  }
  if (failed == paths.size()) return;
  // Only a folder changed under the call fails a rename: those before it stay.
  RaiseOsError(paths[failed] + ": " + error +
               (committed > 0 ? "; the " + std::to_string(committed) + " files before it are written"
                              : paths.size() > 1 ? "; nothing written (all or none)" : ""));
}

// int16 samples of a numpy array or any sequence, exactly `count` of them
// unless count is 0.
py::array_t<int16_t, py::array::c_style> SamplesArgument(const py::object& samples, size_t count, const char* what) {
  py::array_t<int16_t, py::array::c_style> a;
  if (samples.is_none()) throw py::value_error(std::string(what) + " must be a one-dimensional sequence of int16 samples");
  try {
    a = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(samples);
  } catch (const py::error_already_set&) {
  }
  if (!a || a.ndim() != 1) throw py::value_error(std::string(what) + " must be a one-dimensional sequence of int16 samples");
  if (count != 0 && static_cast<size_t>(a.size()) != count)
    throw py::value_error(std::string(what) + " must be " + std::to_string(count) + " samples, not " +
                          std::to_string(a.size()));
  return a;
}

int RateArgument(long long rate) {
  if (rate != 6300 && rate != 5300)
    throw py::value_error("rate " + std::to_string(rate) + " is not 6300 or 5300 (bit/s)");
  return static_cast<int>(rate);
}

// One encoder of the C API (lorvan/encoder.h), locked for each call so
// that threads sharing it keep its state whole.
class PyEncoder {
 public:
  PyEncoder(long long rate, bool dtx) : rate_(RateArgument(rate)), dtx_(dtx) {
    if (lorvan_encoder_create(rate_, dtx_, &encoder_) != LORVAN_ENCODER_OK) throw std::bad_alloc();
  }
  ~PyEncoder() { lorvan_encoder_destroy(encoder_); }
  PyEncoder(const PyEncoder&) = delete;
  PyEncoder& operator=(const PyEncoder&) = delete;

  void Prime(const py::object& samples) {
    const auto a = SamplesArgument(samples, LORVAN_ENCODER_LOOKAHEAD, "prime's samples");
    int result;
    LockedWithoutInterpreter(mutex_, [&] { result = lorvan_encoder_prime(encoder_, a.data(), LORVAN_ENCODER_LOOKAHEAD); });
    if (result != LORVAN_ENCODER_OK) throw py::value_error(lorvan_encoder_strerror(result));
  }

  py::bytes Encode(const py::object& samples) {
    const auto a = SamplesArgument(samples, LORVAN_ENCODER_FRAME_SAMPLES, "a frame");
    uint8_t frame[LORVAN_ENCODER_MAX_FRAME_BYTES];
    int length;
    LockedWithoutInterpreter(mutex_, [&] {
      length = lorvan_encoder_encode(encoder_, a.data(), LORVAN_ENCODER_FRAME_SAMPLES, frame, sizeof frame);
    });
    // A bad argument is the caller's error; a fault is the encoder's own.
    if (length == LORVAN_ENCODER_ERROR_FAULT) throw std::runtime_error(lorvan_encoder_strerror(length));
    if (length <= 0) throw py::value_error(lorvan_encoder_strerror(length));
    return py::bytes(reinterpret_cast<const char*>(frame), static_cast<size_t>(length));
  }

  int rate() const { return rate_; }
  bool dtx() const { return dtx_; }

 private:
  lorvan_encoder* encoder_ = nullptr;
  int rate_;
  bool dtx_;
  std::mutex mutex_;
};

py::bytes EncodeStream(const py::object& samples, long long rate, bool dtx) {
  const auto a = SamplesArgument(samples, 0, "samples");
  const lorvan::encoder::EncoderOptions options{RateArgument(rate) == 5300 ? Rate5300 : Rate6300, dtx};
  std::vector<uint8_t> stream;
  lorvan::encoder::StreamCounts counts;
  {
    py::gil_scoped_release release;
    counts = lorvan::encoder::EncodeSignal(options, a.data(), static_cast<size_t>(a.size()), stream);
  }
  if (counts.error == LORVAN_ENCODER_ERROR_MEMORY) throw std::bad_alloc();
  if (counts.error != LORVAN_ENCODER_OK) throw std::runtime_error(lorvan_encoder_strerror(counts.error));
  return py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
}

}  // namespace

PYBIND11_MODULE(_lorvan, m) {
  m.doc() = "The lorvan decoder object, frame files and packet captures (wrapped by the lorvan package).";
  m.attr("__version__") = LORVAN_VERSION;
  m.attr("FRAME_SAMPLES") = kFrameSamples;
  m.attr("SAMPLE_RATE") = 8000;
  m.attr("PACKET_BYTES") = kPacketBytes;
  m.attr("TREATMENTS") = py::make_tuple(lorvan_treatment_name(LORVAN_DECODED), lorvan_treatment_name(LORVAN_CONCEALED),
                                        lorvan_treatment_name(LORVAN_COMFORT_NOISE),
                                        lorvan_treatment_name(LORVAN_FILLED_IN));
  m.attr("KIND_NAMES") =
      py::make_tuple(FrameKindName(0), FrameKindName(1), FrameKindName(2), FrameKindName(3));
  m.attr("FRAME_BYTES") = py::make_tuple(lorvan_frame_bytes(0), lorvan_frame_bytes(1), lorvan_frame_bytes(2), lorvan_frame_bytes(3));
  m.attr("MAX_FRAME_FILE_BYTES") = kMaxInputBytes;
  m.attr("MAX_HOURS") = kDefaultMaxHours;
  py::list counters;
  for (const StreamCounter& c : StreamCounters()) counters.append(py::make_tuple(c.key, c.label, c.frames));
  m.attr("STREAM_COUNTERS") = py::tuple(counters);

  py::class_<PyDecoder>(m, "Decoder", R"(One decoder for one stream.

Decoder(mode=1) is ready for the first frame of a stream: reset(mode) starts
a new stream. decode(frame) takes one frame as bytes (its first byte's two
lowest bits give its kind: 24, 20, 4 or 1 bytes; bytes past that length, up
to 24, are ignored) or None for a lost frame, and returns its 240 samples as
a numpy int16 array. Decoders are independent: threads may each run their
own at the same time (decoding releases the interpreter lock).)")
      .def(py::init<const py::object&>(), py::arg("mode") = 1)
      .def("reset", &PyDecoder::Reset, py::arg("mode") = 1,
           "Starts a new stream: the whole state as at construction. Mode 0 selects 5.3 kbit/s, any other "
           "6.3 kbit/s, until a frame's own type field says otherwise.")
      .def("decode", &PyDecoder::Decode, py::arg("frame"),
           "Decodes one frame (bytes-like, or None for a lost frame) into 240 int16 samples.")
      .def_property_readonly("last_frame", &PyDecoder::LastFrame,
                             "What the decoder made of the last frame: 'speech', 'erased', 'comfort noise' or "
                             "'lost'; None before the first.")
      .def_property_readonly("lost_count", &PyDecoder::LostCount, "Consecutive lost frames filled in, 0 to 10.")
      .def_property_readonly("history_clears", &PyDecoder::HistoryClears,
                             "Frames whose histories overflowed and were cleared (the stream went on from silence).")
      .def("__repr__", [](PyDecoder& d) { return "<lorvan.Decoder lost_count=" + std::to_string(d.LostCount()) + ">"; });

  py::class_<PyEncoder>(m, "Encoder", R"(One encoder for one stream.

Encoder(rate=6300, dtx=False): rate 6300 (multipulse frames) or 5300
(algebraic frames) bit/s, dtx for silence compression. encode(samples) takes
the next 240 int16 samples (30 ms at 8 kHz) and returns the frame as bytes:
24 or 20 bytes of speech, 4 for a SID frame, 1 for an untransmitted frame.
The encoder looks 60 samples ahead, so each frame describes the 240 samples
from 60 before those given, unless prime(first_60_samples) came first.
Encoders are independent: threads may each run their own at the same time
(encoding releases the interpreter lock).)")
      .def(py::init<long long, bool>(), py::arg("rate") = 6300, py::arg("dtx") = false)
      .def("prime", &PyEncoder::Prime, py::arg("samples"),
           "Before the first frame: the signal's first 60 samples, so that frame k describes samples "
           "240k .. 240k+239 and decoded output lines up with the input.")
      .def("encode", &PyEncoder::Encode, py::arg("samples"), "Encodes 240 int16 samples into one frame (bytes).")
      .def_property_readonly("rate", &PyEncoder::rate, "6300 or 5300 (bit/s).")
      .def_property_readonly("dtx", &PyEncoder::dtx, "Whether silence compression is on.")
      .def("__repr__", [](const PyEncoder& e) {
        return "<lorvan.Encoder rate=" + std::to_string(e.rate()) + (e.dtx() ? " dtx=True>" : " dtx=False>");
      });
  m.def("_encode_stream", &EncodeStream, py::arg("samples"), py::arg("rate"), py::arg("dtx"));

  m.def("_decode_stream", &DecodeStream, py::arg("data"), py::arg("word_aligned"), py::arg("lost"),
        py::arg("drop_list"), py::arg("max_hours"));
  m.def("_decode_frames", &DecodeFramesArray, py::arg("frames"), py::arg("lost"));
  m.def("_decode_many", &DecodeMany, py::arg("items"), py::arg("word_aligned"), py::arg("max_hours"));
  m.def("_read_capture", &ReadCaptureStreams, py::arg("path"), py::arg("data"), py::arg("payload_type"),
        py::arg("ssrc"), py::arg("port"), py::arg("window"), py::arg("decode"), py::arg("max_hours"));
  m.def(
      "_is_capture_data",
      [](const py::object& data) {
        const BytesView view(data);
        return IsCaptureMagic(view.data(), view.size());
      },
      py::arg("data"));
  m.def(
      "_drop_past_end",
      [](const std::string& list, size_t count) {
        std::vector<FrameRange> ranges;
        std::string error;
        if (!ParseDropList(list, ranges, error)) throw py::value_error("lost: " + error);
        return RangesPastTheEnd(ranges, count);
      },
      py::arg("list"), py::arg("count"));
  m.def(
      "_count_frames",
      [](const py::object& data, bool word_aligned) {
        const BytesView view(data);
        py::gil_scoped_release release;
        return CountFrames(view.data(), view.size(), word_aligned ? FrameLayout::WordAligned : FrameLayout::Packed);
      },
      py::arg("data"), py::arg("word_aligned"));
  m.def("_write_audio", &WriteAudio, py::arg("path"), py::arg("samples"), py::arg("raw"));
  m.def("_write_audio_all", &WriteAudioAll, py::arg("paths"), py::arg("samples"), py::arg("raw"));
  m.def(
      "_parse_ssrc",
      [](const std::string& text) {
        uint32_t value = 0;
        if (!ParseSsrc(text, value)) throw py::value_error("ssrc " + text + " is not an SSRC (0x1a2b3c4d or decimal)");
        return value;
      },
      py::arg("text"));
}
