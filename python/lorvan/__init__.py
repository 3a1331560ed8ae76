"""lorvan: the dual-rate speech bitstream decoded into numpy arrays.

Frames are 6.3 kbit/s (24 bytes), 5.3 kbit/s (20 bytes), SID (4 bytes) or
untransmitted (one byte in a file, one 16-bit word in the word layout); the
two lowest bits of a frame's first byte give its kind. Every frame decodes to
240 samples of 16-bit PCM at 8 kHz (30 ms).

    import lorvan
    samples = lorvan.decode_stream(open("call.bit", "rb").read())   # numpy int16
    decoded = lorvan.decode_streams([a, b, c])   # many streams together: faster
    dec = lorvan.Decoder()
    pcm = dec.decode(frame)            # 240 samples; dec.decode(None): a lost frame
    stream = lorvan.encode_stream(samples, rate=5300, dtx=True)      # bytes, as lorvan-encode writes
    enc = lorvan.Encoder(rate=6300)    # frame = enc.encode(pcm_240): 24, 20, 4 or 1 bytes
    capture = lorvan.read_capture("call.pcap")
    for stream in capture.streams:
        print(stream.report, stream.samples.shape)

Decoding and encoding run without the interpreter lock: threads work on streams in parallel.
"""

import dataclasses
import numbers
import os
from typing import List, Optional

import numpy as np

from . import _lorvan
from ._lorvan import FRAME_BYTES, FRAME_SAMPLES, KIND_NAMES, PACKET_BYTES, SAMPLE_RATE, TREATMENTS, Decoder, Encoder

__version__ = _lorvan.__version__

__all__ = [
    "Capture", "CaptureStream", "DecodedStream", "Decoder", "Encoder", "StreamError", "decode_stream", "decode_streams",
    "encode_stream", "is_capture",
    "read_capture", "read_file", "read_stream", "write_wav", "write_wavs", "FRAME_BYTES", "FRAME_SAMPLES", "KIND_NAMES",
    "PACKET_BYTES", "SAMPLE_RATE", "TREATMENTS", "MAX_FRAME_FILE_BYTES", "MAX_HOURS", "FRAME_COUNTS",
]

# An hour at 6.3 kbit/s is under 1 MB: a larger "frame file" is something else.
# The command-line decoder's own bound.
MAX_FRAME_FILE_BYTES = _lorvan.MAX_FRAME_FILE_BYTES
# The most audio one input may decode to, in hours, unless max_hours= says
# otherwise: lorvan-decode's bound (--max-hours), by the same rule.
MAX_HOURS = _lorvan.MAX_HOURS

SPEECH, ERASED, COMFORT_NOISE, LOST = range(4)  # indices into TREATMENTS

# Frame counts by name and in words: those of the command-line report (all frames, the received ones by
# type field 0 to 3, pause and lost frames), then the frames the decoder erased.
FRAME_COUNTS = tuple((key, label) for key, label, frames in _lorvan.STREAM_COUNTERS if frames) + (
    ("frames_erased", "erased"),)
_BY_TYPE_FIELD = [key for key, _ in FRAME_COUNTS[1:5]]
RECEIVED, PAUSE, LOST_PACKET = range(3)  # CaptureStream.sources


class StreamError(ValueError):
    """A frame stream that does not split into frames: empty, or ending inside a frame.

    offset is the byte where the fault is; frames the number of complete frames before it.
    """

    def __init__(self, message, offset, frames):
        super().__init__(message)
        self.offset = offset
        self.frames = frames


def _word_aligned(layout):
    if layout == "file":
        return False
    if layout == "word":
        return True
    raise ValueError(f"layout {layout!r}: 'file' (an untransmitted frame takes one byte) or 'word' "
                     "(whole 16-bit words, as hosts pass frames)")


def _lost_numbers(lost):
    if lost is None or isinstance(lost, str):
        return []
    lost = np.asarray(lost)
    if lost.dtype == bool:
        return np.flatnonzero(lost).tolist()
    if lost.size and not np.issubdtype(lost.dtype, np.integer):
        raise TypeError("lost: frame numbers (integers) or a boolean mask")
    return lost.astype(np.int64).ravel().tolist()


@dataclasses.dataclass
class DecodedStream:
    """A frame stream and its decoding, frame by frame.

    samples: int16, 240 a frame. kinds: each frame's type field (0 6.3 kbit/s,
    1 5.3 kbit/s, 2 SID, 3 untransmitted) or -1 for a frame handed over as
    lost. treatment: what the decoder made of each frame, an index into
    TREATMENTS ('speech', 'erased', 'comfort noise', 'lost'). offsets: where
    each frame starts in the input. error: for a stream read with
    strict=False that ends inside a frame, the message (and error_offset the
    byte); the complete frames before it are decoded.
    """

    samples: np.ndarray
    kinds: np.ndarray
    treatment: np.ndarray
    offsets: np.ndarray
    error: Optional[str] = None
    error_offset: Optional[int] = None
    history_clears: int = 0

    @property
    def seconds(self):
        return len(self.kinds) * FRAME_SAMPLES / SAMPLE_RATE

    def counts(self):
        """FRAME_COUNTS: frames by kind (as the stream holds them), handed over as lost, and erased."""
        counts = dict.fromkeys((key for key, _ in FRAME_COUNTS), 0)
        counts.update(zip(_BY_TYPE_FIELD, np.bincount(self.kinds[self.kinds >= 0], minlength=4).tolist()))
        counts.update(frames=len(self.kinds), frames_lost=int(np.count_nonzero(self.kinds < 0)),
                      frames_erased=int(np.count_nonzero(self.treatment == ERASED)))
        return counts


def _decoded_stream(r, strict, name=""):
    if r["status"] == "refused":
        reason = r["error"]
        raise ValueError(name + ("the data " + reason if reason.startswith(("is ", "decodes ")) else reason))
    if r["status"] == "empty" or (r["status"] == "truncated" and strict):
        raise StreamError(name + r["error"], r["error_offset"], len(r["kinds"]))
    truncated = r["status"] == "truncated"
    return DecodedStream(samples=r["samples"], kinds=r["kinds"], treatment=r["treatment"], offsets=r["offsets"],
                         error=r["error"] if truncated else None,
                         error_offset=r["error_offset"] if truncated else None,
                         history_clears=r["history_clears"])


def decode_streams(streams, layout="file", strict=True, max_hours=MAX_HOURS):
    """Many streams decoded together, a frame of each at a time: faster than one by one.

    Each item is a frame stream (bytes-like, as read_stream takes it) or a
    CaptureStream (of read_capture(..., decode=False)). Returns one result
    an item, in order: a DecodedStream for a frame stream (as read_stream
    gives it, layout, strict and max_hours as there), the CaptureStream itself with its
    samples and treatment for a capture stream. Every stream's samples are
    exactly what decoding it alone gives. With strict=False an empty or
    truncated frame stream, or one read_stream refuses, does not raise: its
    item is the StreamError or ValueError, and the other streams are decoded.
    """
    items = list(streams)
    todo = [s for s in items if not (isinstance(s, CaptureStream) and s.samples is not None)]
    args = [(s.frame_rows, s.sources == LOST_PACKET) if isinstance(s, CaptureStream) else s for s in todo]
    for n, s in enumerate(items):
        if not isinstance(s, CaptureStream) and _lorvan._is_capture_data(s):
            raise ValueError(f"stream {n}: the data is a packet capture (pcap or pcapng), not a frame "
                             "stream: read it with lorvan.read_capture(..., decode=False)")
    results = iter(_lorvan._decode_many(args, _word_aligned(layout), max_hours))
    out = []
    for s in items:
        if isinstance(s, CaptureStream):
            if s.samples is None:
                r = next(results)
                s.samples, s.treatment, s.history_clears = r["samples"], r["treatment"], r["history_clears"]
            out.append(s)
            continue
        r = next(results)
        try:
            out.append(_decoded_stream(r, strict, f"stream {len(out)}: " if strict else ""))
        except ValueError as e:
            if strict:
                raise
            out.append(e)
    return out


def read_stream(data, layout="file", lost=None, strict=True, max_hours=MAX_HOURS):
    """Splits a frame stream (bytes-like) into frames and decodes it with a new decoder.

    layout: 'file' (frames back to back; an untransmitted frame takes one
    byte) or 'word' (every frame in whole 16-bit words). lost: frames to
    hand the decoder as lost (null packets): frame numbers from 0, a boolean
    mask, or a list as lorvan-decode's --drop takes it ("5,10-12,40-", where
    frames past the end are ignored). An
    empty stream, or one that ends inside a frame, raises StreamError (a
    ValueError) with the byte offset; with strict=False a truncated stream
    gives its complete frames and the message in .error. Bytes that are no
    frame stream (a sound file of any format libsndfile reads, a packet
    capture, more than MAX_FRAME_FILE_BYTES) raise ValueError, as
    lorvan-decode refuses them; so does a stream that decodes to more than
    max_hours of audio (4 by default: 1 MiB of untransmitted frames is 8.7 hours).
    """
    if _lorvan._is_capture_data(data):
        raise ValueError("the data is a packet capture (pcap or pcapng), not a frame stream: "
                         "read it with lorvan.read_capture()")
    r = _lorvan._decode_stream(data, _word_aligned(layout), _lost_numbers(lost),
                               lost if isinstance(lost, str) else None, max_hours)
    return _decoded_stream(r, strict)


def decode_stream(data, layout="file", lost=None, max_hours=MAX_HOURS):
    """The samples (numpy int16, 240 a frame) of a whole frame stream; see read_stream."""
    return read_stream(data, layout, lost, max_hours=max_hours).samples


def encode_stream(samples, rate=6300, dtx=False):
    """A whole signal (int16 samples at 8 kHz) encoded into a frame stream, as lorvan-encode writes it.

    One frame per 240 samples, the last padded with silence; the encoder is primed with the
    signal's start, so decoded sample n is input sample n. rate: 6300 or 5300 bit/s.
    """
    return _lorvan._encode_stream(samples, rate, dtx)


@dataclasses.dataclass
class CaptureStream:
    """One RTP stream of a capture, played out as a receiver plays it.

    The frames the decoder is handed, in order: received frames, untransmitted
    frames for pauses in transmission, lost frames for lost packets (sources:
    RECEIVED, PAUSE, LOST_PACKET). report is the command-line decoder's report
    on the stream; counts the same figures by name. samples and treatment
    are there when the capture was read with decode=True (or after decode()).
    """

    ssrc: int
    source: str
    destination: str
    description: str
    tag: str
    report: str
    counts: dict
    payload_types: List[int]
    first_time: float
    last_time: float
    frame_rows: np.ndarray  # (frames, 24) uint8, zero past each frame's length
    sources: np.ndarray
    kinds: np.ndarray
    samples: Optional[np.ndarray] = None
    treatment: Optional[np.ndarray] = None
    history_clears: int = 0

    @property
    def frames(self):
        """Each frame's bytes, None for a lost frame."""
        sizes = np.asarray(FRAME_BYTES)[self.frame_rows[:, 0] & 3] if len(self.frame_rows) else []
        return [None if s == LOST_PACKET else bytes(row[:n]) for row, n, s in zip(self.frame_rows, sizes, self.sources)]

    @property
    def seconds(self):
        return len(self.sources) * FRAME_SAMPLES / SAMPLE_RATE

    def frame_counts(self):
        """FRAME_COUNTS of the stream (decoding it first for the erased frames)."""
        self.decode()
        counts = {key: self.counts.get(key, 0) for key, _ in FRAME_COUNTS}
        counts["frames_erased"] = int(np.count_nonzero(self.treatment == ERASED))
        return counts

    def decode(self):
        """Decodes the stream (once) with a new decoder; returns the samples."""
        if self.samples is None:
            r = _lorvan._decode_frames(self.frame_rows, self.sources == LOST_PACKET)
            self.samples, self.treatment, self.history_clears = r["samples"], r["treatment"], r["history_clears"]
        return self.samples


@dataclasses.dataclass
class Capture:
    """The RTP streams of one payload type in a pcap or pcapng capture.

    status is 'ok', or 'damaged' when the capture breaks off inside a packet
    record (error says where; the packets before it are in). summary is the
    command-line decoder's report on the capture as a whole, counts its
    figures; other_streams describes the streams of other payload types.
    """

    format: str
    link: str
    status: str
    error: str
    counts: dict
    summary: str
    streams: List[CaptureStream]
    other_streams: List[str]

    @property
    def damaged(self):
        return self.status == "damaged"

    @property
    def report(self):
        return self.summary + "".join(s.report for s in self.streams)


def _path(source):
    path = os.fspath(source)
    return os.fsdecode(path) if isinstance(path, bytes) else path


def _integer(name, value):
    # Wrong types get a ValueError in these words, as out-of-range values do.
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} {value!r} is not an integer")
    return int(value)


def _ssrc(value):
    """An SSRC as an integer, or as text the way lorvan-decode's --ssrc takes it (0x1a2b3c4d or decimal)."""
    if value is None:
        return None
    if isinstance(value, str):
        return _lorvan._parse_ssrc(value)
    value = _integer("ssrc", value)
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"ssrc {value} is not an SSRC (0 to 0xffffffff)")
    return value


def _check_readable(path):
    # The file's own error (missing, a directory, no permission) as an OSError.
    if os.path.isdir(path):
        raise IsADirectoryError(21, "Is a directory", path)
    with open(path, "rb"):
        pass


def read_capture(source, payload_type=4, ssrc=None, port=None, window=8, decode=True, max_hours=MAX_HOURS):
    """The RTP streams of payload_type in a pcap or pcapng capture: a path, or the capture's bytes.

    Streams are put in sequence order within a reordering window of `window`
    packets, lost packets become lost frames and pauses untransmitted
    frames, exactly as the command-line decoder does. ssrc and port select
    streams. A file that is not a capture, or of an unsupported link type,
    raises ValueError; a missing or unreadable file OSError. ssrc is a number
    or text as lorvan-decode's --ssrc takes it ("0x1a2b3c4d" or decimal).
    A capture with a stream longer than max_hours of audio raises ValueError,
    whole; gaps are filled no further than the packets' own times allow.
    With decode=True the streams are decoded together (see decode_streams).
    """
    payload_type, window = _integer("payload type", payload_type), _integer("window", window)
    port = None if port is None else _integer("port", port)
    ssrc = _ssrc(ssrc)
    if isinstance(source, (bytes, bytearray, memoryview)):
        r = _lorvan._read_capture(None, source, payload_type, ssrc, port, window, decode, max_hours)
    else:
        path = _path(source)
        _check_readable(path)
        try:
            r = _lorvan._read_capture(path, None, payload_type, ssrc, port, window, decode, max_hours)
        except ValueError as e:
            raise ValueError(f"{path}: {e}") from None
    streams = [CaptureStream(**s) for s in r.pop("streams")]
    return Capture(streams=streams, **r)


def is_capture(source):
    """Does a path, or bytes, begin like a pcap or pcapng capture?"""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _lorvan._is_capture_data(source)
    with open(_path(source), "rb") as f:
        return _lorvan._is_capture_data(f.read(4))


def read_file(path, layout="file", lost=None, strict=True, max_hours=MAX_HOURS, **capture_options):
    """A capture (Capture, see read_capture) or a frame file (DecodedStream, see read_stream) by its content.

    layout, lost and strict apply to frame files, capture_options to
    captures, max_hours to both. Frame files larger than MAX_FRAME_FILE_BYTES are refused with ValueError.
    """
    path = _path(path)
    _check_readable(path)
    if is_capture(path):
        if lost is not None:
            raise ValueError(f"{path}: lost frames are for frame files, and this is a capture")
        return read_capture(path, max_hours=max_hours, **capture_options)
    with open(path, "rb") as f:
        data = f.read(MAX_FRAME_FILE_BYTES + 1)
    return _read_frames(data, path, layout, lost, strict, max_hours)


def _read_frames(data, name, layout, lost, strict, max_hours=MAX_HOURS):
    # read_stream, its errors naming the input.
    try:
        return read_stream(data, layout, lost, strict, max_hours)
    except StreamError as e:
        raise StreamError(f"{name}: {e}", e.offset, e.frames) from None
    except ValueError as e:
        raise ValueError(f"{name}: " + str(e).replace("the data ", "", 1)) from None


def write_wav(path, samples, raw=False):
    """Writes int16 samples as an 8 kHz mono WAV file (bare little-endian samples for .raw or .pcm, or raw=True).

    The file appears complete or not at all: the samples go to a temporary
    file beside it, which is synced and renamed over the name (a symbolic link
    is written through; a replaced file keeps its mode and, as root, its
    owner). OSError on failure.
    """
    _lorvan._write_audio(_path(path), _samples(samples), raw)


def write_wavs(outputs, raw=False):
    """Writes several files as write_wav does, all or none: outputs is a list of (path, samples).

    Each is completed beside its name first, and only when all are complete
    are they renamed over their names; on failure none was written (nor any
    earlier file replaced), and the OSError names the file that failed.
    """
    outputs = list(outputs)
    _lorvan._write_audio_all([_path(p) for p, _ in outputs], [_samples(s) for _, s in outputs], raw)


def _samples(samples):
    a = np.asarray(samples)
    if a.ndim != 1 or not (a.dtype == np.int16 or (np.issubdtype(a.dtype, np.integer) and (
            a.size == 0 or (a.min() >= -32768 and a.max() <= 32767)))):
        raise ValueError("samples: a one-dimensional numpy array of int16 (or integers from -32768 to 32767)")
    return np.ascontiguousarray(a, dtype=np.int16)
