"""Stream and capture builders for the Python tests and the batch benchmark.

Call streams (LVS1) split at their resets into frame sequences, frame files in
both layouts, and RTP captures written with dpkt: frames packed into packets,
with lost packets, a reordered pair and pauses in transmission.
"""

import io
import random
import struct
import wave

import dpkt

FRAME_BYTES = (24, 20, 4, 1)


def frame_size(first_byte, word_aligned=False):
    n = FRAME_BYTES[first_byte & 3]
    return n + (n & 1) if word_aligned else n


def read_lvs(path):
    """Records of a call stream: ('init', mode), ('frame', 24 bytes) or ('lost', None)."""
    data = open(path, "rb").read()
    assert data[:4] == b"LVS1", path
    records, p = [], 4
    while p < len(data):
        kind = data[p]
        p += 1
        if kind == 2:
            records.append(("init", struct.unpack_from("<h", data, p)[0]))
            p += 2
        elif kind == 1:
            records.append(("frame", data[p:p + 24]))
            p += 24
        else:
            assert kind == 0, f"{path}: record kind {kind}"
            records.append(("lost", None))
    return records


def read_expected(path):
    """An .out file: per record, the init result, or a frame's result and its 240 samples."""
    import numpy as np
    return np.fromfile(path, dtype="<i2")


def segments(records):
    """The frame sequences between resets: a list of frames (24-byte records, None for lost)."""
    out = []
    for kind, value in records:
        if kind == "init":
            out.append([])
        else:
            out[-1].append(value if kind == "frame" else None)
    return [s for s in out if s]


def frame_file(frames, word_aligned=False, placeholder=b"\x03\x00"):
    """A frame sequence as a file, and the numbers of its lost frames (which hold `placeholder`)."""
    data, lost = bytearray(), []
    for i, f in enumerate(frames):
        if f is None:
            lost.append(i)
            f = placeholder
        data += f[:frame_size(f[0], word_aligned)]
    return bytes(data), lost


def split_frames(data, word_aligned=False):
    frames, p = [], 0
    while p < len(data):
        n = frame_size(data[p], word_aligned)
        frames.append(data[p:p + n])
        p += n
    return frames


def random_frames(rng, count):
    """Random bytes with a random kind: the decoder conceals what does not make sense."""
    frames = []
    for _ in range(count):
        kind = rng.choice((0, 0, 1, 1, 2, 3, 3))
        first = (rng.randrange(256) & ~3) | kind
        frames.append(bytes([first]) + bytes(rng.randrange(256) for _ in range(FRAME_BYTES[kind] - 1)))
    return frames


class Rtp:
    """One RTP stream: frames packed a few to a packet, as a sender sends them.

    `pauses` are frame numbers where the sender stops: the frames from there
    up to the next spurt are not sent (the timestamps jump; the next packet
    has the marker). `drop` are packet numbers lost on the way; `swap` packet
    numbers that arrive after their successor; `duplicate` those that arrive twice.
    """

    def __init__(self, frames, ssrc, per_packet=2, src=("10.0.0.1", 40000), dst=("10.0.0.2", 5004), pt=4,
                 pauses=(), drop=(), swap=(), duplicate=(), seq=1000, ts=160000):
        self.src, self.dst = src, dst
        pause_frames = set()
        for start, length in pauses:
            pause_frames.update(range(start, start + length))
        packets, i, marker = [], 0, True
        while i < len(frames):
            if i in pause_frames:
                i += 1
                marker = True
                continue
            first = i
            payload = b""
            while i < len(frames) and i not in pause_frames and i - first < per_packet:
                payload += frames[i]
                i += 1
            rtp = dpkt.rtp.RTP(version=2, pt=pt, m=int(marker), seq=(seq + len(packets)) & 0xFFFF,
                               ts=(ts + 240 * first) & 0xFFFFFFFF, ssrc=ssrc, data=payload)
            packets.append(bytes(rtp))
            marker = False
        order = [n for n in range(len(packets)) if n not in drop]
        for n in swap:
            if n in order and order.index(n) + 1 < len(order):
                k = order.index(n)
                order[k], order[k + 1] = order[k + 1], order[k]
        for n in duplicate:
            if n in order:
                order.insert(order.index(n) + 1, n)
        self.sent = [packets[n] for n in order]


def ethernet(src, dst, payload):
    udp = dpkt.udp.UDP(sport=src[1], dport=dst[1], data=payload)
    udp.ulen = len(udp)
    ip = dpkt.ip.IP(src=bytes(map(int, src[0].split("."))), dst=bytes(map(int, dst[0].split("."))),
                    p=dpkt.ip.IP_PROTO_UDP, data=udp)
    return bytes(dpkt.ethernet.Ethernet(src=b"\x02\x00\x00\x00\x00\x01", dst=b"\x02\x00\x00\x00\x00\x02",
                                        type=dpkt.ethernet.ETH_TYPE_IP, data=ip))


def capture(streams, pcapng=False, start=1700000000.0):
    """The streams' packets in an Ethernet capture (pcap or pcapng bytes), each at the time its RTP
    timestamp says (8 kHz from the stream's first packet), as a sender sends them: the playout checks
    gaps against the packet times, so a pause must take its time on the wire too. A late or repeated
    packet comes 1 ms after the one before it."""
    records = []
    for s in streams:
        first, last = None, None
        for packet in s.sent:
            ts = dpkt.rtp.RTP(packet).ts
            first = ts if first is None else first
            t = start + ((ts - first) & 0xFFFFFFFF) / 8000.0
            if last is not None and t <= last:
                t = last + 0.001
            last = t
            records.append((t, ethernet(s.src, s.dst, packet)))
    f = io.BytesIO()
    writer = dpkt.pcapng.Writer(f) if pcapng else dpkt.pcap.Writer(f)
    for t, frame in sorted(records, key=lambda r: r[0]):
        writer.writepkt(frame, ts=t)
    return f.getvalue()


def call_capture(frames_a, frames_b, seed, pcapng=False):
    """Two directions of a call with losses, a reordered pair, a duplicate and a pause in each."""
    rng = random.Random(seed)

    def lossy(frames, ssrc, src, dst):
        packets = (len(frames) + 1) // 2
        drop = set(rng.sample(range(2, packets), min(3, max(0, packets - 2))))
        pause = [(len(frames) // 2, 5)] if len(frames) > 20 else []
        return Rtp(frames, ssrc, per_packet=2, src=src, dst=dst, pauses=pause, drop=drop, swap=[1], duplicate=[3])

    return capture([lossy(frames_a, 0x0A0B0C0D + seed, ("10.0.0.1", 40000), ("10.0.0.2", 5004)),
                    lossy(frames_b, 0x1A1B1C1D + seed, ("10.0.0.2", 5004), ("10.0.0.1", 40000))], pcapng=pcapng)


def sound_files(seconds=0.5):
    """Speech-like sound as a user might give it in place of frames: a WAV file (the standard library's
    writer), a NIST SPHERE file and a VOC file (their headers by hand), by libsndfile's name of each."""
    n = int(8000 * seconds)
    pcm = struct.pack(f"<{n}h", *(int(6000 * ((i * 37) % 200 - 100) / 100) for i in range(n)))
    wav = io.BytesIO()
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(pcm)
    header = (f"NIST_1A\n   1024\nsample_count -i {n}\nsample_n_bytes -i 2\nchannel_count -i 1\n"
              "sample_rate -i 8000\nsample_coding -s3 pcm\nsample_byte_format -s2 01\nend_head\n").encode()
    # VOC: 8-bit unsigned samples in one sound block (type 1: rate code, codec 0), then the terminator.
    version = 0x010A
    voc = (b"Creative Voice File\x1a" + struct.pack("<HHH", 26, version, (~version + 0x1234) & 0xFFFF) +
           bytes([1]) + struct.pack("<I", n + 2)[:3] + bytes([256 - 1000000 // 8000, 0]) +
           bytes((s >> 8) + 128 & 0xFF for (s,) in struct.iter_unpack("<h", pcm)) + b"\x00")
    return {"WAV (Microsoft)": wav.getvalue(), "WAV (NIST Sphere)": header.ljust(1024, b" ") + pcm,
            "VOC (Creative Labs)": voc}
