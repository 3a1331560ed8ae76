"""Writes the inputs of the web tests into DIR: two-direction calls with
losses, reordering, a duplicate and a pause (pcap and pcapng), their packets
captured when a sender sends them, so that the playout keeps the pauses; a
capture with no stream of the payload type, one cut inside its header, an
empty file, and a long frame file.

    make_fixtures.py EXAMPLES_DIR DIR
"""

import io
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import dpkt  # noqa: E402
import streams  # noqa: E402


def timed_capture(rtps, pcapng=False, start=1700000000.0):
    """The streams' packets at the times their RTP timestamps say (8 kHz), a late
    or repeated packet 1 ms after the one before it, in one capture."""
    records = []
    for s in rtps:
        first, last = None, None
        for packet in s.sent:
            ts = dpkt.rtp.RTP(packet).ts
            first = ts if first is None else first
            t = start + ((ts - first) & 0xFFFFFFFF) / 8000.0
            if last is not None and t <= last:
                t = last + 0.001
            last = t
            records.append((t, streams.ethernet(s.src, s.dst, packet)))
    f = io.BytesIO()
    writer = dpkt.pcapng.Writer(f) if pcapng else dpkt.pcap.Writer(f)
    for t, frame in sorted(records, key=lambda r: r[0]):
        writer.writepkt(frame, ts=t)
    return f.getvalue()


def call(frames_a, frames_b, seed, pcapng=False):
    """Two directions of a call with losses, a reordered pair, a duplicate and a pause in each."""
    rng = random.Random(seed)

    def lossy(frames, ssrc, src, dst):
        packets = (len(frames) + 1) // 2
        drop = set(rng.sample(range(2, packets), min(3, max(0, packets - 2))))
        pause = [(len(frames) // 2, 5)] if len(frames) > 20 else []
        return streams.Rtp(frames, ssrc, per_packet=2, src=src, dst=dst, pauses=pause, drop=drop, swap=[1],
                           duplicate=[3])

    return timed_capture([lossy(frames_a, 0x0A0B0C0D + seed, ("10.0.0.1", 40000), ("10.0.0.2", 5004)),
                          lossy(frames_b, 0x1A1B1C1D + seed, ("10.0.0.2", 5004), ("10.0.0.1", 40000))], pcapng)


def main(examples, out):
    os.makedirs(out, exist_ok=True)
    a = streams.split_frames(open(os.path.join(examples, "speech-5.3-dtx.bit"), "rb").read())
    b = streams.split_frames(open(os.path.join(examples, "speech-6.3.bit"), "rb").read())
    files = {
        "call.pcap": call(a, b, seed=7),
        "call.pcapng": call(b[:120], a[:90], seed=8, pcapng=True),
        "other-pt.pcap": streams.capture([streams.Rtp(a[:20], 0x5151, pt=0)]),
        "cut.pcap": call(a[:10], b[:10], seed=9)[:10],
        "empty.bit": b"",
        # 43 s, an erased frame in each 11 (the synthetic sample's): more frames than a panel has
        # pixels, more spectrum windows than it has columns.
        "long.bit": (b"".join(a) + open(os.path.join(examples, "synthetic_speech.bit"), "rb").read()) * 4,
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
