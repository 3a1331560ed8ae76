"""lorvan-spectrogram: which frames it marks, and the program on frame files and captures."""

import os
import subprocess

import numpy as np
import pytest
from matplotlib import image

import lorvan
import streams
from conftest import run
from lorvan import spectrogram as sg


def draw(python_bin, *args):
    return run([os.path.join(python_bin, "lorvan-spectrogram"), *map(str, args)])


def test_the_sample_is_marked_as_it_was_made(sample):
    s = lorvan.read_stream(open(sample, "rb").read())
    # examples/README.md: noise, a 6.3 kbit/s word, a pause, a 5.3 kbit/s word with an invalid
    # frame at 61 and its last syllable at 6.3 kbit/s, noise.
    assert sg.frame_runs(sg.frame_categories(s.kinds, s.treatment)) == [
        (sg.COMFORT_NOISE, 0, 4), (sg.SPEECH_63, 4, 29), (sg.COMFORT_NOISE, 33, 15), (sg.SPEECH_53, 48, 13),
        (sg.ERASED, 61, 1), (sg.SPEECH_53, 62, 14), (sg.SPEECH_63, 76, 11), (sg.COMFORT_NOISE, 87, 6)]
    lossy = lorvan.read_stream(open(sample, "rb").read(), lost="10-12,90")
    runs = sg.frame_runs(sg.frame_categories(lossy.kinds, lossy.treatment))
    assert (sg.LOST, 10, 3) in runs and (sg.LOST, 90, 1) in runs


@pytest.mark.parametrize("categories, width, columns", [
    ([0, 1, 2], 5, [0, 1, 2]),                           # fewer frames than columns: one each
    ([0, 0, 4, 0, 0, 0], 3, [0, 4, 0]),                  # the lost frame keeps its column
    ([1, 0, 0, 3, 2, 0, 0], 2, [1, 3]),                  # erased over comfort noise over speech
    ([0] * 59999 + [4] + [0] * 60000, 990, None),        # one lost frame in an hour
])
def test_columns_show_their_most_serious_frame(categories, width, columns):
    got = sg.column_categories(categories, width).tolist()
    assert len(got) == min(width, len(categories))
    if columns is not None:
        assert got == columns
    else:
        assert got.count(sg.LOST) == 1 and set(got) == {sg.SPEECH_63, sg.LOST}


def test_the_envelope_keeps_every_extreme():
    samples = np.array([0, 5, -3, 2, -32768, 7, 32767, 1, 0, -1], np.int16)
    low, high, edges = sg.wave_envelope(samples, 3)
    assert low.tolist() == [-3, -32768, -1] and high.tolist() == [5, 7, 32767] and edges.tolist() == [0, 3, 6, 10]


def test_drawing_costs_the_same_however_often_the_kind_changes():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    frames = 20000

    def artists(categories):
        fig = plt.figure(figsize=(11, 5), dpi=100)
        sg.draw_stream(fig, fig.add_gridspec(1, 1)[0], np.zeros(frames * lorvan.FRAME_SAMPLES, np.int16),
                       categories, "")
        n = sum(len(ax.get_children()) for ax in fig.axes)
        plt.close(fig)
        return n

    steady = artists(np.zeros(frames, np.intp))
    assert artists(np.arange(frames) % 5) == steady  # a kind change at every frame


def test_pictures_of_a_frame_file_and_of_a_call(sample, python_bin, tmp_path):
    one = tmp_path / "sample.png"
    r = draw(python_bin, sample, one, "--drop", "20-22")
    assert r.returncode == 0 and r.stderr == "", r.stderr
    picture = image.imread(str(one))
    assert picture.shape[1] == 1100 and picture.shape[0] > 400 and picture.std() > 0.05

    sp = streams.split_frames(open(sample, "rb").read())
    # A list meant for a longer file is drawn, with lorvan-decode's warning.
    r = draw(python_bin, sample, tmp_path / "past.png", "--drop", "20-22,5000")
    assert r.returncode == 0, r.stderr
    assert f"warning: --drop: frame 5000 is past the last frame ({len(sp) - 1})" in r.stderr
    os.remove(tmp_path / "past.png")
    call = tmp_path / "call.pcap"
    call.write_bytes(streams.call_capture(sp, sp[::-1], seed=2))
    two = tmp_path / "call.png"
    r = draw(python_bin, call, two, "--title", "a call")
    assert r.returncode == 0, r.stderr
    assert image.imread(str(two)).shape[0] > 1.8 * picture.shape[0]  # a block for each direction
    capture = lorvan.read_capture(str(call))
    for s in capture.streams:
        categories = sg.frame_categories(s.kinds, s.treatment)
        assert np.array_equal(categories == sg.LOST, s.sources == lorvan.LOST_PACKET)
    assert sorted(os.listdir(tmp_path)) == ["call.pcap", "call.png", "sample.png"]  # no temporary file left


def test_faults(sample, python_bin, tmp_path):
    cut = tmp_path / "cut.bit"
    cut.write_bytes(open(sample, "rb").read()[:-30])
    empty = tmp_path / "empty.bit"
    empty.write_bytes(b"")
    call = tmp_path / "call.pcap"
    call.write_bytes(streams.capture([streams.Rtp(streams.split_frames(open(sample, "rb").read()), 7)]))
    cases = [
        ([cut, tmp_path / "cut.png"], 3,
         "cut.bit: byte 1524: truncated 6.3 kbit/s frame: it takes 24 bytes, the input has 3 left; drew the 86 frames"),
        ([empty, tmp_path / "empty.png"], 1, "empty.bit: byte 0: empty input"),
        ([tmp_path / "missing.bit", tmp_path / "m.png"], 1, "missing.bit: No such file or directory"),
        ([sample, tmp_path / "no" / "such.png"], 1, "such.png: No such file or directory"),
        ([call, tmp_path / "c.png", "--pt", 96], 1, "no RTP stream of payload type 96; the capture has:"),
        ([call, tmp_path / "c.png", "--drop", "3"], 2, "--drop applies to frame files"),
        ([sample, tmp_path / "s.png", "--drop", "3-x"], 2, "--drop: "),
        ([sample, tmp_path / "s.png", "--pt", 300], 2, "not a payload type"),
        ([sample, tmp_path / "s.png", "--pt", 4], 2, "--pt applies to captures, and INPUT is a frame file"),
        ([sample, tmp_path / "s.png", "--max-hours", "0.0005"], 1,
         "hours an input may give; raise the bound with --max-hours\n"),
        ([sample, tmp_path / "s.png", "--max-hours", "0"], 2, "is not a number of hours above 0"),
        ([call, tmp_path / "c.png", "--word-aligned"], 2, "--word-aligned applies to frame files"),
    ]
    for args, status, words in cases:
        r = draw(python_bin, *args)
        assert r.returncode == status and words in r.stderr, (args, r.returncode, r.stderr)
    assert (tmp_path / "cut.png").exists() and not (tmp_path / "empty.png").exists()
    assert sorted(os.listdir(tmp_path)) == ["call.pcap", "cut.bit", "cut.png", "empty.bit"]


def test_standard_streams_and_a_lone_lost_frame(sample, python_bin, tmp_path):
    program = os.path.join(python_bin, "lorvan-spectrogram")
    long = open(sample, "rb").read() * 22  # 2046 frames, more than the picture has columns
    lost = np.array([229, 57, 53])  # the lost frames' colour

    def red(png):
        pixels = (image.imread(str(png))[..., :3] * 255).round().astype(int)
        return int(np.count_nonzero(np.all(pixels == lost, axis=-1)))

    (tmp_path / "long.bit").write_bytes(long)
    r = draw(python_bin, tmp_path / "long.bit", tmp_path / "whole.png")
    assert r.returncode == 0, r.stderr
    # From standard input to standard output, one frame of 2046 lost: it has a column of its own.
    r = subprocess.run([program, "-", "-", "--drop", "1000"], input=long, capture_output=True)
    assert r.returncode == 0 and r.stdout.startswith(b"\x89PNG\r\n\x1a\n"), r.stderr
    (tmp_path / "one-lost.png").write_bytes(r.stdout)
    assert red(tmp_path / "one-lost.png") > red(tmp_path / "whole.png")

    sp = streams.split_frames(open(sample, "rb").read())
    r = subprocess.run([program, "-", str(tmp_path / "call.png")], input=streams.call_capture(sp, sp, seed=3),
                       capture_output=True)
    assert r.returncode == 0 and (tmp_path / "call.png").exists(), r.stderr
    wav = streams.sound_files()["WAV (Microsoft)"]
    r = subprocess.run([program, "-", str(tmp_path / "wav.png")], input=wav, capture_output=True, text=False)
    assert r.returncode == 1 and b"lorvan-spectrogram: standard input: " in r.stderr and b"sound file" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["call.png", "long.bit", "one-lost.png", "whole.png"]


@pytest.mark.parametrize("max_columns, piece", [(10**6, 64), (100, 10**6), (100, 64), (7, 3)])
def test_long_spectra_in_pieces_and_groups(max_columns, piece, sample, monkeypatch):
    from matplotlib import mlab

    samples = lorvan.decode_stream(open(sample, "rb").read())
    # The whole at once, then the mean power of each group of windows.
    x = np.pad(samples.astype(np.float64) / 32768.0, 128)
    power, freqs, times = mlab.specgram(x, NFFT=256, Fs=8000, noverlap=224, window=mlab.window_hanning,
                                        mode="psd")
    group = -(-power.shape[1] // max_columns)
    means = [power[:, i:i + group].mean(axis=1) for i in range(0, power.shape[1], group)]
    monkeypatch.setattr(sg, "SPECTRUM_PIECE", piece)
    db, extent = sg._spectrum(samples, max_columns)
    assert db.shape == (129, len(means)) and db.shape[1] <= max_columns
    np.testing.assert_allclose(db, 10 * np.log10(np.array(means).T + 1e-14), rtol=0, atol=1e-9)
    assert extent == pytest.approx((times[0] - 0.016 - 0.002, times[-1] - 0.016 + 0.002, 0, 4000))
