"""lorvan.read_capture against lorvan-decode on captures the tests write:
samples, reports, lost frames and pauses, filters, damaged and bad captures."""

import os
import random
import wave

import dpkt
import numpy as np
import pytest

import lorvan
import streams
from conftest import run


def wav_samples(path):
    with wave.open(path, "rb") as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (8000, 1, 2)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


@pytest.fixture(scope="module")
def call(tmp_path_factory, sample):
    """A call in both directions, with a stream of another payload type beside it, as pcap and pcapng."""
    rng = random.Random(3)
    speech = streams.split_frames(open(sample, "rb").read())
    a = streams.Rtp(speech, 0x11111111, per_packet=2, pauses=[(33, 15)], drop={5, 6, 30}, swap=[2], duplicate=[9])
    b = streams.Rtp(streams.random_frames(rng, 80), 0x22222222, per_packet=3, src=("10.0.0.2", 5004),
                    dst=("10.0.0.1", 40000), drop={4}, swap=[10])
    events = streams.Rtp([b"\x00" * 4] * 10, 0x33333333, pt=101, src=("10.0.0.3", 6000), dst=("10.0.0.1", 40002))
    folder = tmp_path_factory.mktemp("call")
    paths = {}
    for fmt in ("pcap", "pcapng"):
        paths[fmt] = str(folder / f"call.{fmt}")
        open(paths[fmt], "wb").write(streams.capture([a, b, events], pcapng=fmt == "pcapng"))
    return paths


@pytest.mark.parametrize("fmt", ["pcap", "pcapng"])
def test_streams_and_reports_as_the_command_line_gives_them(call, fmt, decode_program, tmp_path):
    path = call[fmt]
    capture = lorvan.read_capture(path)
    assert capture.format == fmt and capture.link == "Ethernet" and not capture.damaged
    assert [s.ssrc for s in capture.streams] == [0x11111111, 0x22222222]
    assert len(capture.other_streams) == 1 and "0x33333333" in capture.other_streams[0]

    info = run([decode_program, "--info", path])
    assert info.returncode == 0, info.stderr
    assert info.stdout == f"file: {path}\n" + capture.report + \
        "".join(f"other stream: {o}\n" for o in capture.other_streams)

    r = run([decode_program, path, str(tmp_path / "call.wav")])
    assert r.returncode == 0, r.stderr
    for s in capture.streams:
        assert np.array_equal(s.samples, wav_samples(str(tmp_path / f"call-{s.tag}.wav"))), s.description
        assert len(s.samples) == 240 * len(s.sources) == 240 * len(s.treatment)


def test_capture_streams_decode_together_with_frame_streams(call, sample):
    """A capture's streams, read without decoding, decoded in one decode_streams call beside a frame
    stream: each as read_capture decodes it, and as its decode() gives it alone."""
    decoded = lorvan.read_capture(call["pcap"])
    capture = lorvan.read_capture(call["pcap"], decode=False)
    data = open(sample, "rb").read()
    out = lorvan.decode_streams([capture.streams[0], data, capture.streams[1]])
    assert out[0] is capture.streams[0] and out[2] is capture.streams[1]
    assert np.array_equal(out[1].samples, lorvan.decode_stream(data))
    for s, d in zip(capture.streams, decoded.streams):
        assert np.array_equal(s.samples, d.samples) and np.array_equal(s.treatment, d.treatment)
        alone = lorvan.CaptureStream(**{**s.__dict__, "samples": None, "treatment": None})
        assert np.array_equal(alone.decode(), s.samples)


def test_lost_packets_and_pauses_become_frames(call):
    first = lorvan.read_capture(call["pcap"]).streams[0]
    c = first.counts
    assert c["lost"] == 3 and c["frames_lost"] == 6 and c["duplicated"] == 1 and c["reordered"] == 1
    lost = first.sources == lorvan.LOST_PACKET
    pause = first.sources == lorvan.PAUSE
    assert np.count_nonzero(lost) == 6 and np.count_nonzero(pause) == c["frames_pause"] > 0
    assert np.all(first.treatment[lost] == lorvan.LOST) and np.all(first.treatment[pause] == lorvan.COMFORT_NOISE)
    assert np.all(first.kinds[lost] == -1) and np.all(first.kinds[pause] == 3)
    frames = first.frames
    assert [f is None for f in frames] == list(lost)
    # The received frames are the sample's, in order.
    assert all(len(f) == lorvan.FRAME_BYTES[f[0] & 3] for f in frames if f is not None)


def test_sources_filters_and_lazy_decoding(call, decode_program, tmp_path):
    whole = lorvan.read_capture(call["pcap"])
    from_bytes = lorvan.read_capture(open(call["pcap"], "rb").read())
    lazy = lorvan.read_capture(call["pcap"], decode=False)
    for a, b, c in zip(whole.streams, from_bytes.streams, lazy.streams):
        assert c.samples is None
        assert np.array_equal(a.samples, b.samples) and np.array_equal(a.samples, c.decode())
        assert np.array_equal(a.treatment, c.treatment)

    one = lorvan.read_capture(call["pcap"], ssrc=0x22222222)
    assert [s.ssrc for s in one.streams] == [0x22222222] and one.counts["filtered"] > 0
    for text in ("0x22222222", "0X22222222", str(0x22222222)):  # as lorvan-decode's --ssrc takes it
        assert [s.ssrc for s in lorvan.read_capture(call["pcap"], ssrc=text).streams] == [0x22222222]
    assert [s.ssrc for s in lorvan.read_capture(call["pcap"], port=5004).streams] == [0x11111111, 0x22222222]
    none = lorvan.read_capture(call["pcap"], payload_type=96)
    assert none.streams == [] and len(none.other_streams) == 3

    # A window of one packet takes packets only in the order they came.
    strict = lorvan.read_capture(call["pcap"], window=1).streams[0]
    r = run([decode_program, "--window", "1", "--ssrc", "0x11111111", call["pcap"], str(tmp_path / "w.wav")])
    assert r.returncode == 0, r.stderr
    assert strict.counts["late"] == 1 and np.array_equal(strict.samples, wav_samples(str(tmp_path / "w.wav")))


def test_a_damaged_capture_gives_the_packets_before_the_break(call, decode_program, tmp_path):
    data = open(call["pcap"], "rb").read()
    cut = tmp_path / "cut.pcap"
    cut.write_bytes(data[:len(data) * 2 // 3])
    capture = lorvan.read_capture(str(cut))
    assert capture.damaged and capture.error
    r = run([decode_program, str(cut), str(tmp_path / "cut.wav")])
    assert r.returncode == 3
    for s in capture.streams:
        assert np.array_equal(s.samples, wav_samples(str(tmp_path / f"cut-{s.tag}.wav")))


def test_captures_that_cannot_be_read(tmp_path):
    garbage = tmp_path / "garbage.pcap"
    garbage.write_bytes(b"\xd4\xc3\xb2\xa1" + b"\xff" * 40)
    wifi = tmp_path / "wifi.pcap"
    with open(wifi, "wb") as f:
        dpkt.pcap.Writer(f, linktype=105).writepkt(b"\x00" * 40, ts=1.0)
    cases = [
        (str(garbage), ValueError, f"{garbage}: cannot read the capture: "),
        (str(wifi), ValueError, f"{wifi}: "),
        (str(tmp_path / "missing.pcap"), FileNotFoundError, "missing.pcap"),
        (str(tmp_path), IsADirectoryError, str(tmp_path)),
        (b"not a capture at all", ValueError, "cannot read the capture"),
    ]
    for source, error, words in cases:
        with pytest.raises(error) as e:
            lorvan.read_capture(source)
        assert words in str(e.value), source
    for kwargs in ({"payload_type": 128}, {"window": 0}, {"window": 65}, {"port": 0}):
        with pytest.raises(ValueError):
            lorvan.read_capture(b"\xd4\xc3\xb2\xa1", **kwargs)


def test_read_file_tells_captures_from_frame_files(call, sample, tmp_path):
    assert isinstance(lorvan.read_file(call["pcapng"]), lorvan.Capture)
    assert isinstance(lorvan.read_file(sample), lorvan.DecodedStream)
    assert lorvan.is_capture(call["pcap"]) and not lorvan.is_capture(sample)
    big = tmp_path / "big.bit"
    with open(big, "wb") as f:
        f.truncate(lorvan.MAX_FRAME_FILE_BYTES + 1)
    with pytest.raises(ValueError, match=f"{big}: byte 33554432: input larger than 32 MiB"):
        lorvan.read_file(str(big))
    for name, data in streams.sound_files().items():
        sound = tmp_path / "speech.wav"
        sound.write_bytes(data)
        with pytest.raises(ValueError) as e:
            lorvan.read_file(str(sound))
        assert str(e.value).startswith(f"{sound}: is a sound file ({name}), not a bitstream file")
    cut = tmp_path / "cut.bit"
    cut.write_bytes(open(sample, "rb").read()[:30])
    with pytest.raises(lorvan.StreamError, match=f"{cut}: byte 7: truncated 6.3 kbit/s frame"):
        lorvan.read_file(str(cut))


def test_write_wav_writes_what_the_command_line_writes(sample, decode_program, tmp_path):
    mine, cli = str(tmp_path / "mine.wav"), str(tmp_path / "cli.wav")
    assert run([decode_program, sample, cli]).returncode == 0
    open(mine, "wb").write(b"an older file")
    lorvan.write_wav(mine, lorvan.decode_stream(open(sample, "rb").read()))
    assert open(mine, "rb").read() == open(cli, "rb").read()
    assert sorted(os.listdir(tmp_path)) == ["cli.wav", "mine.wav"]  # no temporary file left
