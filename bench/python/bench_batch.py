"""Times lorvan-batch with one and two workers against the single-stream
decoder on the same archive, in one run. Run by scripts/bench-batch.sh.

The archive: frame files (and, with --captures, captures of both directions
of a call: two frames a packet, a few packets lost), each call built from the
bundled sample's frames repeated to the length asked for. Measured on it, the
runs of each interleaved and the fastest of --repeat counted:

- the single-stream decoder: lorvan_export_rate, the module's two exports
  decoding the frame files one after another (files read beforehand);
- the decoder bank in one process: lorvan.decode_streams on the streams of
  lorvan-batch's groups of files, nothing written;
- lorvan-batch --workers N, timed whole: the program's start, the local
  cluster's start and stop, reading, decoding and writing every output again
  (--force).

Then where one worker's time goes outside decoding, each part timed alone in
one process as a worker does it.
"""

import argparse
import concurrent.futures
import logging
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


def time_single(program, frame_files):
    """The exports' decoding time of the frame files, one stream after another."""
    r = subprocess.run([program, *frame_files], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{program} failed:\n{r.stderr}")
    return float(r.stdout.split()[1])


def batch_jobs(archive, out):
    import lorvan.batch

    jobs, _ = lorvan.batch.collect([archive], lorvan.batch.EXTENSIONS)
    for job in jobs:
        job.update(out=out, word_aligned=False, pt=4, max_hours=lorvan.batch.MAX_HOURS)
    return jobs


def group_items(reads):
    """The streams of lorvan-batch's groups of read inputs, a list a group."""
    import lorvan.batch

    groups = []
    for group in lorvan.batch.groups_of(reads):
        items = []
        for _, (kind, read, _) in group:
            items += read.streams if kind == "capture" else [read]
        groups.append(items)
    return groups


def time_bank(jobs):
    """decode_streams on lorvan-batch's groups, the inputs read beforehand (captures played out again)."""
    import lorvan
    import lorvan.batch

    groups = group_items([lorvan.batch._read_job(job) for job in jobs])
    for items in groups:
        for s in items:
            if isinstance(s, lorvan.CaptureStream):
                s.samples = None
    t = time.perf_counter()
    for items in groups:
        lorvan.decode_streams(items, strict=False)
    return time.perf_counter() - t


def parts(jobs, workers):
    """Seconds of each part of a worker's work outside decoding, each timed alone in this process."""
    import lorvan
    import lorvan.batch

    out = {}
    t = time.perf_counter()
    import distributed  # noqa: F401
    out["importing the cluster's package"] = time.perf_counter() - t
    t = time.perf_counter()
    client, cluster = lorvan.batch._client(argparse.Namespace(scheduler=None, workers=workers), [None] * workers)
    client.gather(client.map(abs, range(workers), pure=False))
    client.close()
    cluster.close()
    out["the local cluster's start and stop"] = time.perf_counter() - t
    t = time.perf_counter()
    reads = [lorvan.batch._read_job(job) for job in jobs]
    out["reading (and a capture's playout)"] = time.perf_counter() - t
    decoded = []
    for items in group_items(reads):
        decoded += lorvan.decode_streams(items, strict=False)  # a capture's streams get their samples
    done = iter(decoded)
    t = time.perf_counter()
    pieces = []
    for job, (kind, read, fingerprint) in zip(jobs, reads):
        if kind == "capture":
            for _ in read.streams:
                next(done)
        else:
            read = next(done)
        pieces.append((job, fingerprint, lorvan.batch._pieces(job, kind, read)))
    out["counts and output names"] = time.perf_counter() - t
    t = time.perf_counter()
    for job, _, (outputs, *_) in pieces:
        for name, samples in outputs:
            lorvan.write_wav(os.path.join(job["out"], name), samples)
    out["WAV writing (each synced, then renamed)"] = time.perf_counter() - t
    t = time.perf_counter()
    for job, fingerprint, piece in pieces:
        lorvan.batch._write_job(job, fingerprint, *piece)
    out["WAV writing and the file's record"] = time.perf_counter() - t
    return out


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
    p.add_argument("--build", required=True, help="build tree with the Python package and lorvan_export_rate")
    p.add_argument("--sample", required=True)
    p.add_argument("--files", type=int, default=32)
    p.add_argument("--minutes", type=float, default=7.5, help="length of each call")
    p.add_argument("--captures", type=int, default=0, help="files that are two-way captures (the rest frame files)")
    p.add_argument("--workers", default="1,2")
    p.add_argument("--repeat", type=int, default=3, help="runs of each; the fastest is reported")
    p.add_argument("--threads", default="", help="also decode_stream in threads of one process, e.g. 1,2,4")
    args = p.parse_args()
    launcher = os.path.join(args.build, "python", "bin", "lorvan-batch")
    single_program = os.path.join(args.build, "bench", "lorvan_export_rate")
    sys.path.insert(0, os.path.join(args.build, "python"))
    logging.getLogger("distributed").setLevel(logging.ERROR)

    work = tempfile.mkdtemp(prefix="lorvan-bench-")
    try:
        archive, out = os.path.join(work, "archive"), os.path.join(work, "out")
        os.mkdir(archive)
        audio = make_archive(archive, args.sample, args.files, args.minutes, args.captures)
        names = sorted(os.listdir(archive))
        size = sum(os.path.getsize(os.path.join(archive, f)) for f in names)
        frame_files = [os.path.join(archive, f) for f in names if f.endswith(".bit")]
        frame_audio = audio - 2 * args.captures * int(args.minutes * 60 / 0.03) * 0.03
        cpus = len(os.sched_getaffinity(0))
        print(f"archive: {args.files} files ({args.files - args.captures} frame files, {args.captures} "
              f"two-way captures), {audio / 3600:.2f} hours of audio, {size / 1e6:.1f} MB; {cpus} CPUs usable")
        print()
        workers = list(map(int, args.workers.split(",")))
        jobs = batch_jobs(archive, os.path.join(work, "parts"))
        os.mkdir(os.path.join(work, "parts"))
        best = {}
        for _ in range(args.repeat):  # interleaved, so that a busy spell slows each alike
            timed = {"bank": time_bank(jobs)}
            if frame_files:
                timed["single"] = time_single(single_program, frame_files)
            for w in workers:
                timed[w] = time_batch(launcher, archive, out, w)
            for k, v in timed.items():
                best[k] = min(best.get(k, v), v)
        # The single-stream rate is of the frame files alone; a capture's streams decode at the same rate.
        single_rate = frame_audio / 3600 / best["single"] if frame_files else None

        def row(label, seconds, hours):
            rate = hours / seconds
            ratio = f"{rate / single_rate:.2f}" if single_rate else ""
            print(f"| {label} | {seconds:.2f} | {rate:.2f} | {ratio} |")

        print("| decoding the archive | wall time (s) | audio hours/s | x single-stream decoder |")
        print("|---|---:|---:|---:|")
        if frame_files:
            row("single-stream decoder (the exports, the frame files one after another)", best["single"],
                frame_audio / 3600)
        row(f"decoder bank in one process (decode_streams, {lorvan_group()} streams a call, nothing written)",
            best["bank"], audio / 3600)
        for w in workers:
            row(f"lorvan-batch, {w} worker{'s' if w > 1 else ''} (all of it: start, cluster, files)", best[w],
                audio / 3600)
        if 1 in workers and 2 in workers:
            print()
            print(f"two workers against one: {best[1] / best[2]:.2f}")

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
        print(f"one worker's work outside decoding, each part alone in one process ({args.files} files):")
        print()
        print("| part | s | ms a file | x the bank's decoding |")
        print("|---|---:|---:|---:|")
        for n, (label, seconds) in enumerate(parts(jobs, 1).items()):
            per_file = f"{seconds / args.files * 1e3:.2f}" if n >= 2 else ""  # the first two are once a run
            print(f"| {label} | {seconds:.3f} | {per_file} | {seconds / best['bank']:.2f} |")

        if args.threads:
            print()
            print("decode_stream in threads of one process (8 calls, no files written):")
            print()
            print("| threads | wall time (s) | audio hours/s |")
            print("|---:|---:|---:|")
            for threads in map(int, args.threads.split(",")):
                t, seconds = min(time_threads(args.sample, args.minutes, threads) for _ in range(args.repeat))
                print(f"| {threads} | {t:.2f} | {seconds / 3600 / t:.2f} |", flush=True)
    finally:
        shutil.rmtree(work)


def lorvan_group():
    import lorvan.batch

    return lorvan.batch.GROUP_STREAMS


if __name__ == "__main__":
    main()
