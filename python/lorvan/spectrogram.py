"""lorvan-spectrogram: the waveform and spectrogram of a decoded frame file or
capture, with what the decoder made of each frame marked along the time axis.

    lorvan-spectrogram INPUT OUTPUT.png
"""

import argparse
import os
import sys

import numpy as np

import lorvan
from lorvan import _cli

PROG = "lorvan-spectrogram"

# Frame categories along the time axis, in legend order, and their colours;
# the least serious first (a column of several frames shows its most serious).
CATEGORIES = (
    ("speech, 6.3 kbit/s", "#2e7d32"),
    ("speech, 5.3 kbit/s", "#81c784"),
    ("comfort noise", "#64b5f6"),
    ("erased (invalid parameters, concealed)", "#fb8c00"),
    ("lost (no packet, concealed)", "#e53935"),
)
SPEECH_63, SPEECH_53, COMFORT_NOISE, ERASED, LOST = range(5)
MARKED = (COMFORT_NOISE, ERASED, LOST)  # shaded over the waveform too
MAX_STREAMS = 8


def frame_categories(kinds, treatment):
    """Each frame's category (an index into CATEGORIES) from its kind and what the decoder made of it."""
    kinds = np.asarray(kinds)
    treatment = np.asarray(treatment)
    out = np.where(kinds == 1, SPEECH_53, SPEECH_63)
    out[treatment == lorvan.COMFORT_NOISE] = COMFORT_NOISE
    out[treatment == lorvan.ERASED] = ERASED
    out[treatment == lorvan.LOST] = LOST
    return out


def frame_runs(categories):
    """Runs of equal categories: (category, first frame, frames)."""
    runs = []
    for i, c in enumerate(np.asarray(categories).tolist()):
        if runs and runs[-1][0] == c and runs[-1][1] + runs[-1][2] == i:
            runs[-1][2] += 1
        else:
            runs.append([c, i, 1])
    return [tuple(r) for r in runs]


def column_categories(categories, width):
    """The categories in at most `width` columns of equal time, each the most serious of its frames
    (lost over erased over comfort noise over speech)."""
    categories = np.asarray(categories, dtype=np.intp)
    if len(categories) <= width:
        return categories
    starts = (np.arange(width) * len(categories)) // width
    return np.maximum.reduceat(categories, starts)


def wave_envelope(samples, stretches):
    """The lowest and highest sample of each of `stretches` equal stretches, and where they start and end
    (in samples: one more edge than stretches)."""
    edges = (np.arange(stretches + 1) * len(samples)) // stretches
    return np.minimum.reduceat(samples, edges[:-1]), np.maximum.reduceat(samples, edges[:-1]), edges


WAVE_LINE_SAMPLES = 256  # samples a pixel up to which the waveform is drawn as a line, past it as its envelope
SPECTRUM_COLUMNS = 8192  # past this (33 s), columns are averaged in groups: the picture is ~1000 pixels wide
SPECTRUM_PIECE = 16384  # windows transformed at a time, which bounds the memory an hour takes


def _spectrum(samples, max_columns=SPECTRUM_COLUMNS):
    """Power in dB full scale, 256-sample Hann windows every 4 ms (past max_columns of them, the mean
    power of groups of consecutive windows), and where it lies (time and frequency)."""
    from matplotlib import mlab

    nfft, hop, rate = 256, 32, lorvan.SAMPLE_RATE
    # Half a window of silence on either side centres the first and last windows on the ends.
    x = np.pad(samples, nfft // 2)  # in pieces as float: an hour would take 230 MB at once
    windows = (len(x) - nfft) // hop + 1
    group = -(-windows // max_columns)
    step = group * max(1, SPECTRUM_PIECE // group)
    pieces = []
    for first in range(0, windows, step):
        count = min(step, windows - first)
        part = x[first * hop:(first + count - 1) * hop + nfft].astype(np.float64) / 32768.0
        power, freqs, _ = mlab.specgram(part, NFFT=nfft, Fs=rate,
                                        noverlap=nfft - hop, window=mlab.window_hanning, mode="psd")
        if group > 1:
            starts = np.arange(0, count, group)
            power = np.add.reduceat(power, starts, axis=1) / np.diff(np.append(starts, count))
        pieces.append(10.0 * np.log10(power + 1e-14))
    half_hop = hop / 2 / rate
    return np.concatenate(pieces, axis=1), (-half_hop, (windows - 1) * hop / rate + half_hop, 0, freqs[-1])


def draw_stream(fig, grid, samples, categories, title):
    """One stream's three panels (waveform, frame track, spectrogram) in a GridSpec slot."""
    import matplotlib.colors
    sub = grid.subgridspec(3, 1, height_ratios=(2.2, 0.35, 3.0), hspace=0.08)
    wave_ax = fig.add_subplot(sub[0])
    track_ax = fig.add_subplot(sub[1], sharex=wave_ax)
    spec_ax = fig.add_subplot(sub[2], sharex=wave_ax)
    frame_s = lorvan.FRAME_SAMPLES / lorvan.SAMPLE_RATE
    seconds = len(categories) * frame_s
    width = int(wave_ax.get_position().width * fig.get_figwidth() * fig.dpi)
    if len(samples) <= WAVE_LINE_SAMPLES * width:
        t = np.arange(len(samples)) / lorvan.SAMPLE_RATE
        wave_ax.plot(t, samples / 32768.0, color="#263238", linewidth=0.4)
    else:
        # What the line would cover at this width, in a fraction of the memory and time.
        low, high, edges = wave_envelope(samples, 2 * width)
        wave_ax.fill_between(edges / lorvan.SAMPLE_RATE, np.append(low, low[-1]) / 32768.0,
                             np.append(high, high[-1]) / 32768.0, step="post", color="#263238", linewidth=0.4)
    # Of the extremes, not of abs(): the int16 abs of -32768 is -32768.
    peak = max(max(-int(samples.min()), int(samples.max())) / 32768.0, 0.01) if len(samples) else 1.0
    wave_ax.set_ylim(-1.1 * peak, 1.1 * peak)
    wave_ax.set_ylabel("amplitude")
    wave_ax.set_title(title, fontsize=10, loc="left")
    # Drawn as one image a panel, a column a pixel, each showing the most
    # serious of its frames: the cost follows the width, not how often the
    # kind changes (a shape a run made a lossy call slow), and a lone lost
    # frame in an hour still shows.
    columns = column_categories(categories, width)
    if len(columns):
        colours = np.array([matplotlib.colors.to_rgba(c) for _, c in CATEGORIES])
        shade = colours[columns]
        shade[:, 3] = np.where(np.isin(columns, MARKED), 0.18, 0.0)
        wave_ax.imshow(shade[np.newaxis], aspect="auto", interpolation="nearest", zorder=0,
                       extent=(0, seconds, -1.1 * peak, 1.1 * peak))
        track_ax.imshow(colours[columns][np.newaxis], aspect="auto", interpolation="nearest",
                        extent=(0, seconds, 0, 1))
    track_ax.set_ylim(0, 1)
    track_ax.set_yticks([])
    track_ax.set_ylabel("frames", rotation=0, ha="right", va="center")

    db, extent = _spectrum(samples)
    top = float(db.max())
    spec_ax.imshow(db, origin="lower", aspect="auto", cmap="magma", vmin=top - 80.0, vmax=top,
                   extent=extent, interpolation="nearest")
    spec_ax.set_ylabel("frequency (Hz)")
    spec_ax.set_xlim(0, seconds)
    spec_ax.set_xlabel("time (s)")
    for ax in (wave_ax, track_ax):
        ax.tick_params(labelbottom=False)


def plot(streams, output, title=None):
    """Draws [(samples, categories, caption), ...] one under another into `output`, written atomically."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    head, foot, block = (0.85 if title else 0.55), 0.8, 4.6  # inches
    height = head + foot + block * len(streams)
    fig = plt.figure(figsize=(11, height), dpi=100)
    grid = fig.add_gridspec(len(streams), 1, hspace=0.3, left=0.08, right=0.98, top=1 - head / height,
                            bottom=foot / height)
    for n, (samples, categories, caption) in enumerate(streams):
        draw_stream(fig, grid[n], samples, categories, caption)
    fig.legend(handles=[Patch(color=c, label=name) for name, c in CATEGORIES], loc="lower center", ncol=5,
               fontsize=8, frameon=False)
    if title:
        fig.suptitle(title, fontsize=12, x=0.08, y=1 - 0.15 / height, ha="left", va="top")
    fmt = os.path.splitext(output)[1][1:].lower() or "png"
    try:
        _cli.write_output(output, lambda f: fig.savefig(f, format=fmt))
    finally:
        plt.close(fig)


def _counts_text(counts, seconds):
    parts = [f"{seconds:.2f} s", _cli.counted(counts['frames'], "frame")]
    for key, name in lorvan.FRAME_COUNTS[1:]:
        if counts.get(key):
            parts.append(f"{counts[key]} {name}")
    return ", ".join(parts)


def _read(args):
    """The input, named or on standard input ("-"), read as a capture or a frame file by its content."""
    layout = "word" if args.word_aligned else "file"
    pt = 4 if args.pt is None else args.pt
    if args.input == "-":
        data = _cli.read_standard_input(lorvan.MAX_FRAME_FILE_BYTES)
        capture = lorvan.is_capture(data)
        if capture:
            data += sys.stdin.buffer.read()  # frame files are bounded, captures are not
    else:
        data = None
        # Neither, where it is no file: read_file then says what it is.
        capture = lorvan.is_capture(args.input) if os.path.isfile(args.input) else None
    # Options that would do nothing are refused, as lorvan-decode refuses them.
    idle = {True: [("--drop", args.drop is not None), ("--word-aligned", args.word_aligned)],
            False: [("--pt", args.pt is not None), ("--ssrc", args.ssrc is not None)]}.get(capture, [])
    idle = [name for name, given in idle if given]
    if idle:
        raise _Usage(" and ".join(idle) + (" applies" if len(idle) == 1 else " apply") + " to " +
                     ("frame files, and INPUT is a capture" if capture else "captures, and INPUT is a frame file"))
    if data is None:
        return lorvan.read_file(args.input, layout=layout, lost=args.drop, strict=False, payload_type=pt,
                                ssrc=args.ssrc, max_hours=args.max_hours)
    if capture:
        return lorvan.read_capture(data, payload_type=pt, ssrc=args.ssrc, max_hours=args.max_hours)
    return lorvan._read_frames(data, "standard input", layout, args.drop, False, args.max_hours)


def _stream_panels(args, complain):
    """The panels to draw and the exit status so far (0, or 3 for an input cut short)."""
    name = "standard input" if args.input == "-" else os.path.basename(args.input)
    if args.drop is not None:
        try:
            lorvan.read_stream(b"\x03", lost=args.drop)  # the list alone
        except ValueError as e:
            raise _Usage(f"--drop: {e}".replace("lost: ", "", 1)) from None
    read = _read(args)
    status = 0
    if isinstance(read, lorvan.DecodedStream):
        for warning in lorvan._lorvan._drop_past_end(args.drop, len(read.kinds)) if args.drop is not None else ():
            complain(f"warning: --drop: {warning}")
        if read.error:
            complain(f"{read.error}; drew the {_cli.counted(len(read.kinds), 'frame')} before it")
            status = 3
        return [(read.samples, frame_categories(read.kinds, read.treatment),
                 f"{name}\n{_counts_text(read.counts(), read.seconds)}")], status
    if read.damaged:
        complain(f"{read.error}; drew the packets before it")
        status = 3
    if not read.streams:
        raise _Failure(f"no RTP stream of payload type {4 if args.pt is None else args.pt}" +
                       ("; the capture has:\n  " + "\n  ".join(read.other_streams) if read.other_streams else ""))
    if len(read.streams) > MAX_STREAMS:
        raise _Failure(f"{len(read.streams)} streams: choose one with --ssrc")
    panels = []
    for s in read.streams:
        counts = s.frame_counts()
        panels.append((s.samples, frame_categories(s.kinds, s.treatment),
                       f"{name}: {s.description}\n{_counts_text(counts, s.seconds)}"))
    return panels, status


class _Failure(Exception):
    pass


class _Usage(Exception):
    pass


def parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Draws the waveform and spectrogram of a decoded frame file or packet capture, with "
                    "comfort-noise, erased and lost frames marked along the time axis.",
        epilog="Exit status: 0 drawn; 1 the input or the output failed; 2 bad command line; 3 the input ends "
               "inside a frame (or the capture inside a packet record): what came before it was drawn.")
    p.add_argument("input", metavar="INPUT", help="frames back to back, or a pcap or pcapng capture (- for standard input)")
    p.add_argument("output", metavar="OUTPUT", help="the picture: .png (or .svg, .pdf); - for standard output (PNG)")
    p.add_argument("--word-aligned", action="store_true", help="frames stored in whole 16-bit words")
    p.add_argument("--drop", metavar="LIST", help="frame files: hand these frames over as lost (5,10-12,40-)")
    p.add_argument("--pt", type=_cli.payload_type, metavar="N",
                   help="captures: RTP payload type (default 4)")
    p.add_argument("--ssrc", type=_cli.ssrc, metavar="ID", help="captures: only this stream (0x1a2b3c4d or decimal)")
    p.add_argument("--max-hours", type=_cli.hours, default=lorvan.MAX_HOURS, metavar="H",
                   help=f"the most audio the input may decode to, in hours (default {lorvan.MAX_HOURS:g})")
    p.add_argument("--title", help="a title above the panels")
    p.add_argument("--version", action="version", version=f"{PROG} {lorvan.__version__}")
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    in_name = "standard input" if args.input == "-" else args.input
    out_name = "standard output" if args.output == "-" else args.output

    def complain(message, name=in_name):
        print(f"{PROG}: {name}: {message}", file=sys.stderr)

    try:
        panels, status = _stream_panels(args, complain)
    except _Usage as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2
    except (_Failure, OSError, ValueError) as e:
        complain(_cli.reason(e).replace(f"{in_name}: ", "", 1))
        return 1
    try:
        plot(panels, args.output, args.title)
    except (OSError, ValueError) as e:
        complain(_cli.reason(e), out_name)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(_cli.run(main))
