"""Writes the inputs of the web tests into DIR: two-direction calls with
losses, reordering, a duplicate and a pause (pcap and pcapng); a
capture with no stream of the payload type, one cut inside its header, an
empty file, a long frame file, a frame file and a capture that decode to
more than lorvan-decode's 4 hours, and sound files where frames belong (WAV,
NIST and VOC, told by their content).

    make_fixtures.py EXAMPLES_DIR DIR
"""

import io
import math
import os
import struct
import sys
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import streams  # noqa: E402


def tone(count):
    """16-bit little-endian samples of a 440 Hz tone at 8 kHz."""
    return b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000))) for i in range(count))


def wav_file(samples):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(samples)
    return out.getvalue()


def nist_file(samples):
    # A 1024-byte text header of typed fields, then the samples.
    fields = ("sample_coding -s3 pcm\nchannel_count -i 1\nsample_rate -i 8000\nsample_n_bytes -i 2\n"
              "sample_byte_format -s2 01\nsample_count -i %d\nend_head\n" % (len(samples) // 2))
    return ("NIST_1A\n   1024\n" + fields).encode().ljust(1024, b" ") + samples


def voc_file(samples):
    # 8-bit unsigned samples in one sound block (type 1: rate code, codec 0), then the terminator.
    data = bytes((s >> 8) + 128 & 0xFF for (s,) in struct.iter_unpack("<h", samples))
    version = 0x010A
    header = b"Creative Voice File\x1a" + struct.pack("<HHH", 26, version, (~version + 0x1234) & 0xFFFF)
    block = bytes([1]) + struct.pack("<I", len(data) + 2)[:3] + bytes([256 - 1000000 // 8000, 0]) + data
    return header + block + b"\x00"


def main(examples, out):
    os.makedirs(out, exist_ok=True)
    a = streams.split_frames(open(os.path.join(examples, "speech-5.3-dtx.bit"), "rb").read())
    b = streams.split_frames(open(os.path.join(examples, "speech-6.3.bit"), "rb").read())
    files = {
        "call.pcap": streams.call_capture(a, b, seed=7),
        "call.pcapng": streams.call_capture(b[:120], a[:90], seed=8, pcapng=True),
        "other-pt.pcap": streams.capture([streams.Rtp(a[:20], 0x5151, pt=0)]),
        "cut.pcap": streams.call_capture(a[:10], b[:10], seed=9)[:10],
        "empty.bit": b"",
        # 43 s, an erased frame in each 11 (the synthetic sample's): more frames than a panel has
        # pixels, more spectrum windows than it has columns.
        "long.bit": (b"".join(a) + open(os.path.join(examples, "synthetic_speech.bit"), "rb").read()) * 4,
        # 5 hours of untransmitted frames, a byte each.
        "hours.bit": b"\x03" * 600000,
        # 250 spurts of two frames a minute apart (each pause as long as a gap may be): 4.2 hours.
        "hours.pcap": streams.capture([streams.Rtp(a[:2] * 250 * 1001, 0x4242, pauses=[
            (2002 * k + 2, 2000) for k in range(250)])]),
        # Sound files given as frames: refused by their content, whatever their name.
        "tone.wav": wav_file(tone(800)),
        "tone.sph": nist_file(tone(800)),
        "tone.bit": voc_file(tone(800)),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
