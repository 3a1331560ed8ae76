"""Writes the inputs of the web tests into DIR: two-direction calls with
losses, reordering, a duplicate and a pause (pcap and pcapng); a
capture with no stream of the payload type, one cut inside its header, an
empty file, a long frame file, a frame file and a capture that decode to
more than lorvan-decode's 4 hours, and sound files where frames belong (WAV,
NIST and VOC, told by their content).

    make_fixtures.py EXAMPLES_DIR DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import streams  # noqa: E402


def main(examples, out):
    os.makedirs(out, exist_ok=True)
    a = streams.split_frames(open(os.path.join(examples, "speech-5.3-dtx.bit"), "rb").read())
    b = streams.split_frames(open(os.path.join(examples, "speech-6.3.bit"), "rb").read())
    sounds = streams.sound_files(0.1)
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
        "tone.wav": sounds["WAV (Microsoft)"],
        "tone.sph": sounds["WAV (NIST Sphere)"],
        "tone.bit": sounds["VOC (Creative Labs)"],
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
