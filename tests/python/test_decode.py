"""The module's samples against the exports' and the command-line decoder's, on
the conformance streams (tests/conformance), the project's own random streams
and the bundled sample."""

import io
import os
import wave

import numpy as np
import pytest

import lorvan
import streams
from conftest import cli_samples

CONFORMANCE = os.environ["LORVAN_CONFORMANCE"]
NAMES = sorted(n[:-4] for n in os.listdir(os.path.join(CONFORMANCE, "streams")) if n.endswith(".lvs"))


def out_segments(path, records):
    """An .out file's samples, one array per segment between resets."""
    out = np.fromfile(path, dtype="<i2")
    segs, p = [], 0
    for kind, _ in records:
        if kind == "init":
            assert out[p] == 0 and out[p + 1] == 0  # the int32 result of a reset
            p += 2
            segs.append([])
            continue
        segs[-1].append(out[p + 1:p + 241])
        p += 241
    assert p == len(out)
    return [np.concatenate(s) for s in segs if s]


def replay(records):
    """Every record through one lorvan.Decoder, reset where the stream resets."""
    decoder, segs = None, []
    for kind, value in records:
        if kind == "init":
            decoder = lorvan.Decoder(value) if decoder is None else decoder
            decoder.reset(value)
            segs.append([])
        else:
            segs[-1].append(decoder.decode(value))
    return [np.concatenate(s) for s in segs if s]


def check_call_stream(lvs, out, decode_program, tmp_path):
    records = streams.read_lvs(lvs)
    expected = out_segments(out, records)

    got = replay(records)
    assert len(got) == len(expected)
    for seg, (g, e) in enumerate(zip(got, expected)):
        assert np.array_equal(g, e), f"{lvs}: segment {seg} differs from the exports"

    # Each segment as a file in both layouts, lost frames handed over by number.
    for seg, (frames, e) in enumerate(zip(streams.segments(records), expected)):
        for layout, flags in (("file", []), ("word", ["--word-aligned"])):
            data, lost = streams.frame_file(frames, word_aligned=layout == "word")
            path = tmp_path / f"seg{seg}-{layout}.bit"
            path.write_bytes(data)
            drop = ["--drop", ",".join(map(str, lost))] if lost else []
            cli = cli_samples(decode_program, str(path), flags + drop, tmp_path)
            mine = lorvan.decode_stream(data, layout=layout, lost=lost)
            assert np.array_equal(mine, cli), f"{lvs}: segment {seg}, {layout} layout differs from lorvan-decode"
            assert np.array_equal(mine, e)


def test_conformance_set_is_whole():
    assert len(NAMES) == 39, f"{CONFORMANCE}/streams"


@pytest.mark.parametrize("name", NAMES)
def test_reference_stream(name, decode_program, tmp_path):
    check_call_stream(os.path.join(CONFORMANCE, "streams", name + ".lvs"),
                      os.path.join(CONFORMANCE, "expected", name + ".out"), decode_program, tmp_path)


def test_own_random_streams(own_streams, decode_program, tmp_path):
    for lvs in own_streams:
        check_call_stream(lvs, lvs[:-4] + ".out", decode_program, tmp_path)


def test_sample_and_its_frame_kinds(sample, decode_program, tmp_path):
    data = open(sample, "rb").read()
    s = lorvan.read_stream(data)
    assert np.array_equal(s.samples, cli_samples(decode_program, sample, tmp_path=tmp_path))
    assert s.samples.dtype == np.int16 and len(s.samples) == 93 * 240
    # What examples/README.md says the sample holds.
    t = [lorvan.TREATMENTS[k] for k in s.treatment]
    assert set(t[0:4]) == {"comfort noise"} and set(t[33:48]) == {"comfort noise"} and set(t[87:93]) == {"comfort noise"}
    assert t[61] == "erased" and t.count("erased") == 1
    assert set(t[4:33]) == {"speech"} and set(t[48:61] + t[62:87]) == {"speech"}
    assert set(s.kinds[4:33]) == {0} and set(s.kinds[48:76]) - {0} == {1} and set(s.kinds[76:87]) == {0}
    assert s.offsets[1] - s.offsets[0] == 4 and s.seconds == pytest.approx(2.79)


def test_lost_frames_handed_over_like_the_command_line(sample, decode_program, tmp_path):
    data = open(sample, "rb").read()
    lost = [0, 5, 6, 7, 40, 61, 62, 92]
    cli = cli_samples(decode_program, sample, ["--drop", ",".join(map(str, lost))], tmp_path)
    assert np.array_equal(lorvan.decode_stream(data, lost=lost), cli)
    mask = np.zeros(93, dtype=bool)
    mask[lost] = True
    s = lorvan.read_stream(data, lost=mask)
    assert np.array_equal(s.samples, cli)
    assert [lorvan.TREATMENTS[k] for k in s.treatment[lost]] == ["lost"] * len(lost)
    assert s.counts()["frames_lost"] == len(lost)


def test_many_streams_together_decode_as_each_alone(own_streams, sample):
    """decode_streams: the conformance segments, the random streams and the sample, all of different
    lengths, in one call, each stream exactly as decode_stream gives it alone; and with strict=False
    a bad stream among them is its StreamError while the others decode."""
    items = [open(sample, "rb").read()]
    for lvs in [os.path.join(CONFORMANCE, "streams", n + ".lvs") for n in NAMES] + own_streams:
        items += [streams.frame_file(frames)[0] for frames in streams.segments(streams.read_lvs(lvs))]
    together = lorvan.decode_streams(items)
    assert len(together) == len(items)
    for n, (data, got) in enumerate(zip(items, together)):
        alone = lorvan.read_stream(data)
        assert np.array_equal(got.samples, alone.samples), f"stream {n}"
        assert np.array_equal(got.treatment, alone.treatment) and np.array_equal(got.kinds, alone.kinds)
        assert got.history_clears == alone.history_clears

    truncated = items[0][:10]  # inside its first 6.3 kbit/s frame
    mixed = lorvan.decode_streams([items[1], b"", truncated, items[2]], strict=False)
    assert isinstance(mixed[1], lorvan.StreamError) and mixed[2].error
    assert np.array_equal(mixed[2].samples, lorvan.read_stream(truncated, strict=False).samples)
    assert np.array_equal(mixed[3].samples, together[2].samples)
    with pytest.raises(lorvan.StreamError, match="stream 1"):
        lorvan.decode_streams([items[1], truncated])

    # What read_stream refuses, decode_streams refuses: by item with strict=False, the call otherwise.
    sound = io.BytesIO()
    with wave.open(sound, "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(8000), w.writeframes(bytes(480))
    refused = lorvan.decode_streams([items[1], sound.getvalue()], strict=False)
    assert np.array_equal(refused[0].samples, together[1].samples)
    assert type(refused[1]) is ValueError and "sound file" in str(refused[1])
    with pytest.raises(ValueError, match="stream 1: .*sound file"):
        lorvan.decode_streams([items[1], sound.getvalue()])
    with pytest.raises(ValueError, match="stream 0: .*max_hours="):  # the bound read_stream applies
        lorvan.decode_streams([items[0]], max_hours=0.0001)
    capture = streams.capture([streams.Rtp(streams.split_frames(items[0]), 0x1234)])
    with pytest.raises(ValueError, match="stream 0: .*read_capture"):
        lorvan.decode_streams([capture, items[1]], strict=False)
