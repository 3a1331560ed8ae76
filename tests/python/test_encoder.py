"""lorvan.Encoder and encode_stream: round trips at both rates, silence
compression, bad arguments, and encoders in threads."""

import concurrent.futures
import os
import wave

import numpy as np
import pytest

import lorvan


@pytest.fixture(scope="module")
def speech(examples_dir):
    with wave.open(os.path.join(examples_dir, "speech.wav"), "rb") as w:
        assert w.getframerate() == 8000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)


def snr_db(x, y):
    x = x.astype(np.float64)
    y = y[: len(x)].astype(np.float64)
    return 10 * np.log10(np.sum(x * x) / np.sum((x - y) ** 2))


def frames_of(encoder, samples):
    return [encoder.encode(samples[i:i + 240]) for i in range(0, len(samples) - 239, 240)]


@pytest.mark.parametrize("rate,length", [(6300, 24), (5300, 20)])
def test_round_trip_frame_by_frame_is_the_stream(speech, examples_dir, rate, length):
    stream = lorvan.encode_stream(speech, rate=rate)
    frames = len(speech) // 240 + (len(speech) % 240 > 0)
    assert len(stream) == frames * length
    if rate == 6300:  # the committed demo stream is lorvan-encode's output for the same speech
        assert stream == open(os.path.join(examples_dir, "speech-6.3.bit"), "rb").read()
    decoded = lorvan.decode_stream(stream)
    assert decoded.shape == (frames * 240,)
    assert snr_db(speech, decoded) > 3.0  # speech comes back in line with the input

    enc = lorvan.Encoder(rate=rate)
    assert (enc.rate, enc.dtx) == (rate, False)
    enc.prime(speech[:60])
    padded = np.concatenate([speech, np.zeros(frames * 240 + 60 - len(speech), dtype=np.int16)])
    assert b"".join(frames_of(enc, padded[60:])) == stream


def test_silence_compression_sends_sid_and_untransmitted_frames(speech, examples_dir):
    enc = lorvan.Encoder(rate=5300, dtx=True)
    lengths = [len(f) for f in frames_of(enc, speech)]
    assert set(lengths) <= {20, 4, 1}
    assert lengths[0] == 4 and lengths.count(1) > lengths.count(4) > 0
    stream = lorvan.encode_stream(speech, rate=5300, dtx=True)
    assert stream == open(os.path.join(examples_dir, "speech-5.3-dtx.bit"), "rb").read()


@pytest.mark.parametrize("call,message", [
    (lambda: lorvan.Encoder(rate=6400), "6300 or 5300"),
    (lambda: lorvan.Encoder(rate=6), "6300 or 5300"),
    (lambda: lorvan.Encoder().encode(np.zeros(239, np.int16)), "240 samples, not 239"),
    (lambda: lorvan.Encoder().encode(np.zeros(480, np.int16)), "240 samples, not 480"),
    (lambda: lorvan.Encoder().encode(np.zeros((2, 120), np.int16)), "one-dimensional"),
    (lambda: lorvan.Encoder().encode(None), "one-dimensional"),
    (lambda: lorvan.Encoder().prime(np.zeros(240, np.int16)), "60 samples"),
    (lambda: lorvan.encode_stream(np.zeros(240), rate=0), "6300 or 5300"),
])
def test_bad_arguments_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_priming_after_the_first_frame_is_refused():
    enc = lorvan.Encoder()
    enc.encode(np.zeros(240, np.int16))
    with pytest.raises(ValueError, match="before its first frame"):
        enc.prime(np.zeros(60, np.int16))


def test_encoders_in_threads_make_what_each_makes_alone(speech):
    jobs = [(6300, False), (5300, False), (6300, True), (5300, True)] * 2
    alone = [lorvan.encode_stream(speech, rate=r, dtx=d) for r, d in jobs]
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        together = list(pool.map(lambda j: lorvan.encode_stream(speech, rate=j[0], dtx=j[1]), jobs))
    assert together == alone
    # One encoder shared by threads stays whole: its frames are those of one in a row.
    shared = lorvan.Encoder(rate=5300)
    chunks = [speech[i:i + 240] for i in range(0, 240 * 8, 240)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        got = list(pool.map(shared.encode, [chunks[0]] * 8))
    one = lorvan.Encoder(rate=5300)
    assert sorted(got) == sorted(one.encode(chunks[0]) for _ in range(8))
