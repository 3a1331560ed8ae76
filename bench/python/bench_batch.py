"""Times lorvan-batch on a generated archive of calls with 1, 2 and 4 workers,
and decode_stream in threads of one process. Run by scripts/bench-batch.sh.

The archive: half frame files, half captures of both directions of a call
(two frames a packet, a few packets lost), each call built from the bundled
sample's frames repeated to the length asked for. Each lorvan-batch run
decodes every file again (--force) and is timed whole, the local cluster's
start and stop included.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "python"))

import streams  # noqa: E402


def make_archive(folder, sample, files, minutes, captures):
    frames = streams.split_frames(open(sample, "rb").read())
    per_call = int(minutes * 60 / 0.03)
    call = (frames * (per_call // len(frames) + 1))[:per_call]
    audio = 0.0
    for n in range(files):
        if n >= captures:
            open(os.path.join(folder, f"call{n:04d}.bit"), "wb").write(b"".join(call))
            audio += per_call * 0.03
        else:
            rng = random.Random(n)
            packets = per_call // 2
            a = streams.Rtp(call, 0x1000 + n, drop=set(rng.sample(range(packets), 5)))
            b = streams.Rtp(call[::-1], 0x2000 + n, src=("10.0.0.2", 5004), dst=("10.0.0.1", 40000),
                            drop=set(rng.sample(range(packets), 5)))
            open(os.path.join(folder, f"call{n:04d}.pcap"), "wb").write(streams.capture([a, b]))
            audio += 2 * per_call * 0.03
    return audio


def time_batch(launcher, archive, out, workers):
    """Wall time of one lorvan-batch run that decodes everything."""
    t = time.perf_counter()
    r = subprocess.run([launcher, archive, "--out", out, "--workers", str(workers), "--force", "--no-progress"],
                       capture_output=True, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"lorvan-batch failed:\n{r.stderr}")
    return elapsed


def time_threads(sample, minutes, threads):
    import lorvan

    frames = streams.split_frames(open(sample, "rb").read())
    per_call = int(minutes * 60 / 0.03)
    data = b"".join((frames * (per_call // len(frames) + 1))[:per_call])
    inputs = [data] * 8
    t = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(lorvan.decode_stream, inputs))
    return time.perf_counter() - t, len(inputs) * per_call * 0.03


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="build tree with the Python package")
    p.add_argument("--sample", required=True)
    p.add_argument("--files", type=int, default=32)
    p.add_argument("--minutes", type=float, default=7.5, help="length of each call")
    p.add_argument("--captures", type=int, default=0, help="files that are two-way captures (the rest frame files)")
    p.add_argument("--workers", default="1,2,4")
    p.add_argument("--repeat", type=int, default=3, help="runs of each; the fastest is reported")
    args = p.parse_args()
    launcher = os.path.join(args.build, "python", "bin", "lorvan-batch")
    sys.path.insert(0, os.path.join(args.build, "python"))

    work = tempfile.mkdtemp(prefix="lorvan-bench-")
    try:
        archive, out = os.path.join(work, "archive"), os.path.join(work, "out")
        os.mkdir(archive)
        audio = make_archive(archive, args.sample, args.files, args.minutes, args.captures)
        size = sum(os.path.getsize(os.path.join(archive, f)) for f in os.listdir(archive))
        cpus = len(os.sched_getaffinity(0))
        print(f"archive: {args.files} files ({args.files - args.captures} frame files, {args.captures} "
              f"two-way captures), {audio / 3600:.2f} hours of audio, {size / 1e6:.1f} MB; {cpus} CPUs usable")
        print()
        print("| workers | wall time (s) | files/s | audio hours/s |")
        print("|---:|---:|---:|---:|")
        for w in map(int, args.workers.split(",")):
            best = min(time_batch(launcher, archive, out, w) for _ in range(args.repeat))
            print(f"| {w} | {best:.2f} | {args.files / best:.1f} | {audio / 3600 / best:.2f} |", flush=True)
        one = os.path.join(work, "one")
        os.mkdir(one)
        shutil.copy(args.sample, one)
        start = min(time_batch(launcher, one, out, 1) for _ in range(args.repeat))
        t = time.perf_counter()
        subprocess.run([launcher, one, "--out", out], capture_output=True, check=True)  # done: skipped
        skipped = time.perf_counter() - t
        print()
        print(f"fixed cost: {start:.2f} s for the {os.path.basename(args.sample)} alone on one worker, of which "
              f"{skipped:.2f} s is the start of the program without a cluster (a rerun that skips everything)")
        print()
        print("decode_stream in threads of one process (8 calls, no files written):")
        print()
        print("| threads | wall time (s) | audio hours/s |")
        print("|---:|---:|---:|")
        for threads in (1, 2, 4):
            best, seconds = min(time_threads(args.sample, args.minutes, threads) for _ in range(args.repeat))
            print(f"| {threads} | {best:.2f} | {seconds / 3600 / best:.2f} |", flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
