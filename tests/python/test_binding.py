"""lorvan.Decoder and decode_stream: lost frames, resets, frame objects, bad
input, and decoding in threads."""

import concurrent.futures
import os
import random
import threading
import time

import numpy as np
import pytest

import lorvan
import streams


@pytest.fixture(scope="module")
def frames(sample):
    return streams.split_frames(open(sample, "rb").read())


def substituted(previous, lost_count):
    """A lost frame: the last output backwards, sample i scaled by f to the power i and truncated toward
    zero, f = 0.995 - 0.001 per lost frame before it."""
    f = lost_count * -0.001 + 0.995
    g, out = 1.0, []
    for i in range(240):
        out.append(int(int(previous[239 - i]) * g))
        g = f * g
    return np.array(out, dtype=np.int16)


def test_lost_frames_replay_the_last_output_backwards(frames):
    d = lorvan.Decoder()
    for f in frames[4:14]:
        last = d.decode(f)
    assert d.last_frame == "speech" and np.any(last != 0)
    for k in range(13):
        out = d.decode(None)
        assert np.array_equal(out, substituted(last, min(k, 10))), f"lost frame {k}"
        assert out[0] == last[-1]  # no step at the frame boundary
        assert d.lost_count == min(k + 1, 10) and d.last_frame == "lost"
        last = out


def test_packets_after_lost_frames_decode_as_if_none_were_lost(frames):
    clean, lossy = lorvan.Decoder(), lorvan.Decoder()
    for n, f in enumerate(frames):
        if n in (10, 50, 70):
            for _ in range(n % 7 + 1):
                lossy.decode(None)
        assert np.array_equal(lossy.decode(f), clean.decode(f)), f"frame {n}"
        assert lossy.lost_count == 0


def test_reset_starts_a_new_stream(frames):
    d = lorvan.Decoder()
    assert not np.any(d.decode(None)) and d.lost_count == 1  # nothing decoded yet: silence
    for f in frames[:40]:
        d.decode(f)
    d.decode(None)
    d.reset(0)
    assert d.lost_count == 0 and d.last_frame is None
    assert not np.any(d.decode(None))  # a reset between lost frames: silence again, at full factor
    d.reset()
    fresh = lorvan.Decoder()
    for f in frames[40:]:
        assert np.array_equal(d.decode(f), fresh.decode(f))


def test_a_frame_is_any_bytes_like_object_and_filler_is_ignored(frames):
    rng = random.Random(5)
    for f in frames[:12] + frames[60:64]:
        padded = f + bytes(rng.randrange(256) for _ in range(24 - len(f)))
        outs = [lorvan.Decoder().decode(x) for x in
                (f, bytearray(f), memoryview(padded)[:len(f)], np.frombuffer(padded, dtype=np.uint8), padded)]
        for o in outs[1:]:
            assert np.array_equal(o, outs[0])


def test_what_the_decoder_made_of_each_frame(frames):
    d = lorvan.Decoder()
    made = []
    for f in frames:
        d.decode(f)
        made.append(d.last_frame)
    assert made[0:4] == ["comfort noise"] * 4 and made[61] == "erased" and made[60] == made[62] == "speech"
    # An invalid frame in a pause is comfort noise, not an erasure.
    invalid = frames[61]
    d.reset()
    d.decode(frames[0])
    d.decode(invalid)
    assert d.last_frame == "comfort noise"


TRUNCATED = bytes([0, *range(23)]) + b"\x02\x01"  # a whole 6.3 kbit/s frame, then half a SID frame


@pytest.mark.parametrize("call, error, words", [
    (lambda: lorvan.decode_stream(TRUNCATED), lorvan.StreamError,
     "byte 24: truncated SID frame: it takes 4 bytes, the input has 2 left"),
    (lambda: lorvan.decode_stream(b"\x03\x03\x03", layout="word"), lorvan.StreamError, "byte 2: truncated untransmitted"),
    (lambda: lorvan.decode_stream(b""), lorvan.StreamError, "byte 0: empty input"),
    (lambda: lorvan.decode_stream(b"\x03", layout="packed"), ValueError, "layout 'packed'"),
    (lambda: lorvan.decode_stream(b"\x03\x03", lost=[2]), ValueError, "lost frame 2: the stream has 2 frames"),
    (lambda: lorvan.decode_stream(b"\x03\x03", lost=[-1]), ValueError, "lost frame -1"),
    (lambda: lorvan.decode_stream(b"\x03\x03", lost=[0.5]), TypeError, "frame numbers"),
    (lambda: lorvan.decode_stream("\x03\x03"), TypeError, "bytes-like"),
    (lambda: lorvan.Decoder().decode(b""), ValueError, "empty frame"),
    (lambda: lorvan.Decoder().decode(b"\x01" * 19), ValueError, "truncated 5.3 kbit/s frame: it takes 20 bytes, got 19"),
    (lambda: lorvan.Decoder().decode(b"\x00" * 25), ValueError, "more than one frame"),
    (lambda: lorvan.Decoder().decode("\x03"), TypeError, "bytes-like"),
    (lambda: lorvan.Decoder().decode(3), TypeError, "bytes-like"),
    (lambda: lorvan.Decoder().decode(np.zeros(48, dtype=np.uint8)[::2]), ValueError, "contiguous"),
    (lambda: lorvan.Decoder(1 << 15), ValueError, "mode 32768 is not a 16-bit value"),
    (lambda: lorvan.Decoder().reset(-(1 << 15) - 1), ValueError, "16-bit"),
    (lambda: lorvan.write_wav("x.wav", np.zeros(10)), ValueError, "int16"),
    (lambda: lorvan.write_wav("x.wav", np.zeros((2, 5), dtype=np.int16)), ValueError, "one-dimensional"),
    (lambda: lorvan.write_wav("x.wav", [1, 2, 1 << 15]), ValueError, "integers from -32768 to 32767"),
    (lambda: lorvan.write_wav("x.wav", "abc"), ValueError, "one-dimensional"),
    (lambda: lorvan.Decoder("1"), ValueError, "mode '1' is not an integer"),
    (lambda: lorvan.Decoder().reset(1 << 70), ValueError, "is not a 16-bit value"),
    # What lorvan-decode refuses as a frame file, decode_stream refuses too.
    (lambda: lorvan.decode_stream(streams.sound_files()["WAV (NIST Sphere)"]), ValueError,
     "the data is a sound file (WAV (NIST Sphere)), not a bitstream file"),
    (lambda: lorvan.decode_stream(b"\x03" * (lorvan.MAX_FRAME_FILE_BYTES + 1)), ValueError,
     "byte 33554432: input larger than 32 MiB, too large for a bitstream file"),
    (lambda: lorvan.decode_stream(b"\xd4\xc3\xb2\xa1" + bytes(20)), ValueError, "read it with lorvan.read_capture()"),
    (lambda: lorvan.read_capture(b"", ssrc=-1), ValueError, "ssrc -1 is not an SSRC"),
    (lambda: lorvan.read_capture(b"", ssrc="0x1g"), ValueError, "ssrc 0x1g is not an SSRC"),
    (lambda: lorvan.read_capture(b"", payload_type="4"), ValueError, "payload type '4' is not an integer"),
    (lambda: lorvan.read_capture(b"", window=2.0), ValueError, "window 2.0 is not an integer"),
    (lambda: lorvan.write_wav("/nonexistent/x.wav", np.zeros(10, dtype=np.int16)), OSError, "/nonexistent/x.wav: "),
    (lambda: lorvan.write_wav("-", np.zeros(10, dtype=np.int16)), ValueError, "file name"),
])
def test_bad_input_raises(call, error, words, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as e:
        call()
    assert words in str(e.value)
    # The message is the package's, never the binding's workings.
    for internal in ("_lorvan", "_read_capture", "_write_audio", "incompatible", "Invoked with"):
        assert internal not in str(e.value)
    assert os.listdir(tmp_path) == []


def test_write_wav_takes_a_list_of_samples(tmp_path):
    lorvan.write_wav(str(tmp_path / "list.wav"), [1, -2, 3])
    lorvan.write_wav(str(tmp_path / "array.wav"), np.array([1, -2, 3], dtype=np.int16))
    assert open(tmp_path / "list.wav", "rb").read() == open(tmp_path / "array.wav", "rb").read()


def test_stream_error_carries_the_offset_and_the_frames_before_it():
    with pytest.raises(ValueError) as e:
        lorvan.decode_stream(TRUNCATED)
    assert (e.value.offset, e.value.frames) == (24, 1)
    s = lorvan.read_stream(TRUNCATED, strict=False)
    assert (s.error_offset, len(s.kinds), len(s.samples)) == (24, 1, 240) and s.error.startswith("byte 24: ")


def test_random_bytes_never_break_the_interpreter():
    rng = random.Random(11)
    d = lorvan.Decoder()
    for n in range(300):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 300)))
        for layout in ("file", "word"):
            try:
                s = lorvan.read_stream(data, layout, strict=False)
                assert len(s.samples) == 240 * len(s.kinds)
            except lorvan.StreamError:
                assert not data
        try:
            d.decode(data[:rng.randrange(0, 30)])
        except ValueError:
            pass
        try:
            lorvan.read_capture(b"\xd4\xc3\xb2\xa1" + data if n % 2 else b"\x0a\x0d\x0d\x0a" + data)
        except ValueError:
            pass


def test_threads_decode_alike_and_without_the_interpreter_lock(frames):
    # The sample repeated until one decode takes about 0.6 s.
    t = time.perf_counter()
    lorvan.decode_stream(b"".join(frames))
    repeats = max(1, int(0.6 / max(time.perf_counter() - t, 1e-6)))
    data = b"".join(frames) * repeats
    inputs = [b"".join(frames[k:]) * repeats for k in range(4)]  # four different streams
    t = time.perf_counter()
    serial = [lorvan.decode_stream(x) for x in inputs]
    serial_time = time.perf_counter() - t
    t = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(lorvan.decode_stream, inputs))
    threaded_time = time.perf_counter() - t
    for a, b in zip(serial, threaded):
        assert np.array_equal(a, b)
    print(f"4 streams of {len(serial[0]) / 8000:.0f} s: serial {serial_time:.2f} s, "
          f"4 threads {threaded_time:.2f} s on {os.cpu_count()} CPUs")

    # While one thread decodes, this one runs: it would stand still through
    # the whole call were the lock held.
    span, ticks, done = [], [], threading.Event()

    def decode():
        span.append(time.perf_counter())
        lorvan.decode_stream(data)
        span.append(time.perf_counter())
        done.set()

    worker = threading.Thread(target=decode)
    worker.start()
    while not done.is_set():
        ticks.append(time.perf_counter())
    worker.join()
    start, end = span
    middle = [t for t in ticks if start + (end - start) / 4 < t < end - (end - start) / 4]
    assert middle, f"no progress here during {end - start:.2f} s of decoding in another thread"


def test_a_decoder_shared_by_threads_decodes_each_call_whole(frames):
    # Every thread decodes the same frame, so whatever order the calls run
    # in, the k-th call decodes what a decoder's k-th call in a row does:
    # calls that mixed the decoder's state would give other samples.
    frame = next(f for f in frames[10:] if len(f) == 24)
    threads, calls = 4, 150
    alone = lorvan.Decoder()
    expected = sorted(alone.decode(frame).tobytes() for _ in range(threads * calls))
    shared = lorvan.Decoder()
    seen, done = set(), threading.Event()

    def watch():  # reads the outcomes while the others decode
        while not done.is_set():
            seen.add((shared.last_frame, shared.lost_count, shared.history_clears))

    watcher = threading.Thread(target=watch)
    watcher.start()
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        got = list(pool.map(lambda _: [shared.decode(frame).tobytes() for _ in range(calls)], range(threads)))
    done.set()
    watcher.join()
    assert sorted(b for run in got for b in run) == expected
    assert np.array_equal(shared.decode(None), alone.decode(None))  # the same state after them
    assert seen <= {(None, 0, 0), ("speech", 0, 0)} and ("speech", 0, 0) in seen
