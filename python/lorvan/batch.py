"""lorvan-batch: decodes many frame files and captures into WAV files on Dask.

    lorvan-batch INPUTS... --out DIR [--scheduler ADDRESS] [--workers N] [--force]

Each input is decoded on a worker as lorvan-decode decodes it: a frame file
into DIR/NAME.wav, a capture into DIR/NAME.wav for one stream of the payload
type or DIR/NAME-<SSRC>-<from>-<to>.wav for each of several. Every output is
written atomically; a file whose outputs are all written gets a record in
DIR/.lorvan-batch/, by which a rerun skips it while it is unchanged. A
summary CSV lists every input; the exit status is 0 when all succeeded.
"""

import argparse
import csv
import glob
import io
import ipaddress
import json
import os
import sys
import time
import urllib.parse

from lorvan import _cli

PROG = "lorvan-batch"
EXTENSIONS = (".bit", ".pcap", ".pcapng", ".cap")
RECORDS = ".lorvan-batch"  # per-input records of finished work, inside DIR
COLUMNS = ("file", "status", "streams", "frames", "frames_6k3", "frames_5k3", "frames_sid", "frames_untransmitted",
           "frames_pause", "frames_lost", "frames_erased", "seconds", "outputs", "message")
COUNTED = COLUMNS[3:11]
# A file is done (and skipped by a rerun) when it is "ok"; "truncated" and
# "damaged" inputs had their complete part written, "failed" ones nothing.
SUCCEEDED = ("ok", "skipped")


def _fingerprint(path):
    st = os.stat(path)
    return {"size": st.st_size, "mtime_ns": st.st_mtime_ns}


def _row(job, status, message="", outputs=(), counts=None, streams=0):
    row = dict.fromkeys(COUNTED, 0)
    row.update(counts or {})
    row.update(file=job["file"], status=status, streams=streams, outputs=";".join(outputs), message=message,
               seconds=round(row["frames"] * 0.03, 2))
    return row


def _record_path(job):
    return os.path.join(job["out"], RECORDS, job["stem"] + ".json")


def decode_job(job):
    """Decodes one input into its outputs; returns its summary row. Runs on a worker."""
    import numpy as np

    import lorvan

    path = job["path"]
    try:
        fingerprint = _fingerprint(path)
        read = lorvan.read_file(path, layout="word" if job["word_aligned"] else "file", strict=False,
                                payload_type=job["pt"])
    except (OSError, ValueError) as e:
        return _row(job, "failed", _cli.reason(e).replace(f"{path}: ", "", 1))

    if isinstance(read, lorvan.DecodedStream):
        counts = read.counts()
        pieces = [(job["stem"] + ".wav", read.samples)]
        status, message = ("truncated", read.error) if read.error else ("ok", "")
    else:
        if not read.streams:
            message = f"no RTP stream of payload type {job['pt']}"
            if read.other_streams:
                message += "; the capture has " + "; ".join(read.other_streams)
            return _row(job, "failed", (read.error + "; " if read.damaged else "") + message)
        counts = dict.fromkeys(COUNTED, 0)
        for s in read.streams:
            counts["frames"] += len(s.sources)
            counts["frames_erased"] += int(np.count_nonzero(s.treatment == lorvan.ERASED))
            for key in COUNTED[1:-1]:
                counts[key] += s.counts[key]
        several = len(read.streams) > 1
        pieces = [(f"{job['stem']}-{s.tag}.wav" if several else job["stem"] + ".wav", s.samples) for s in read.streams]
        status, message = ("damaged", read.error) if read.damaged else ("ok", "")

    names = []
    try:
        for name, samples in pieces:
            target = os.path.join(job["out"], name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            lorvan.write_wav(target, samples)
            names.append(name)
    except (OSError, ValueError) as e:
        return _row(job, "failed", str(e), names, counts, len(pieces))
    row = _row(job, status, message, names, counts, len(pieces))
    if status == "ok":
        record = _record_path(job)
        os.makedirs(os.path.dirname(record), exist_ok=True)
        text = json.dumps({"input": path, "input_state": fingerprint, "options": _options(job), "row": row}, indent=1)
        _cli.write_atomically(record, lambda f: f.write(text), "w")
    return row


def _options(job):
    return {"word_aligned": job["word_aligned"], "pt": job["pt"]}


def done_before(job):
    """The row of an earlier run that decoded this input as it is now, with these options; else None."""
    try:
        with open(_record_path(job)) as f:
            record = json.load(f)
        if (record["input"] != job["path"] or record["input_state"] != _fingerprint(job["path"])
                or record["options"] != _options(job)):
            return None
        row = record["row"]
        if not all(os.path.isfile(os.path.join(job["out"], n)) for n in row["outputs"].split(";") if n):
            return None
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return dict(row, file=job["file"], status="skipped", message="decoded by an earlier run")


def _walk(folder, extensions):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in extensions:
                found.append(os.path.join(root, name))
    return found


def collect(inputs, extensions):
    """A job (file as found, absolute path, output stem) for every input; and the names that matched nothing.

    A folder gives its files by extension, each named by its path inside the
    folder; a file, named or matched by a glob, is named by its own name.
    """
    found, missing = [], []
    for arg in inputs:
        matches = [arg] if os.path.exists(arg) or not glob.has_magic(arg) else sorted(glob.glob(arg, recursive=True))
        if not any(os.path.exists(m) for m in matches):
            missing.append(arg)
        for m in matches:
            if os.path.isdir(m):
                found.extend((p, os.path.relpath(p, m)) for p in _walk(m, extensions))
            elif os.path.exists(m):
                found.append((m, os.path.basename(m)))
    jobs, seen = [], set()
    for file, rel in found:
        path = os.path.abspath(file)
        if os.path.realpath(path) in seen:
            continue
        seen.add(os.path.realpath(path))
        jobs.append({"file": file, "path": path, "stem": os.path.splitext(rel)[0]})
    return jobs, missing


def _loopback(address):
    host = urllib.parse.urlsplit(address if "://" in address else "tcp://" + address).hostname or ""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _security(args):
    if not args.scheduler.startswith("tls://"):
        return None
    from distributed.security import Security

    return Security(tls_ca_file=args.tls_ca, tls_client_cert=args.tls_cert, tls_client_key=args.tls_key,
                    require_encryption=True)


def _client(args, jobs):
    """A client of the cluster at --scheduler, or of a new local cluster of --workers processes."""
    import logging

    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler, security=_security(args), timeout=args.connect_timeout), None
    cluster = LocalCluster(n_workers=min(args.workers, len(jobs)), threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def run(args, jobs, progress):
    """Decodes the jobs on the cluster; the rows in job order."""
    from distributed import as_completed

    client, cluster = _client(args, jobs)
    try:
        futures = client.map(decode_job, jobs, pure=False, key=[f"decode-{n}-{j['stem']}" for n, j in enumerate(jobs)])
        index = {f.key: n for n, f in enumerate(futures)}
        rows = [None] * len(jobs)
        for future in as_completed(futures):
            n = index[future.key]
            try:
                rows[n] = future.result()
            except Exception as e:  # the worker died, or the task could not run at all
                rows[n] = _row(jobs[n], "failed", f"{type(e).__name__}: {e}")
            progress(rows[n])
        return rows
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def write_summary(path, rows):
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    _cli.write_atomically(path, lambda f: f.write(text.getvalue()), "w")


def _duration(seconds):
    if seconds < 60:
        return f"{seconds:.1f} s"
    return f"{seconds / 60:.1f} min" if seconds < 3600 else f"{seconds / 3600:.2f} h"


def parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Decodes frame files and packet captures into WAV files under DIR, on a Dask cluster: a "
                    "local one by default. Folders are searched for files ending in " + ", ".join(EXTENSIONS) +
                    "; files named (or matched by a glob) are taken whatever their name.",
        epilog="Exit status: 0 every input decoded (or done by an earlier run); 1 an input failed or was "
               "decoded only up to a fault (see the summary); 2 bad command line.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files, folders or globs ('calls/**/*.pcap')")
    p.add_argument("--out", required=True, metavar="DIR", help="folder of the outputs (made if missing)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="an existing Dask scheduler (tls://host:port, or tcp:// on this machine)")
    p.add_argument("--workers", type=_cli.positive, default=len(os.sched_getaffinity(0)), metavar="N",
                   help="worker processes of the local cluster (default: the CPUs this process may use)")
    p.add_argument("--force", action="store_true", help="decode again the inputs an earlier run decoded")
    p.add_argument("--summary", metavar="FILE", help="the summary CSV (default DIR/summary.csv)")
    p.add_argument("--word-aligned", action="store_true", help="frame files store frames in whole 16-bit words")
    p.add_argument("--pt", type=_cli.payload_type, default=4, metavar="N",
                   help="RTP payload type of the frames in captures (default 4)")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="a progress bar on standard error (default: when it is a terminal)")
    tls = p.add_argument_group("scheduler security",
                               "A Dask cluster runs what its clients send it, and a client runs what the scheduler "
                               "sends back: reach a scheduler on another machine over TLS.")
    tls.add_argument("--tls-ca", metavar="FILE", help="certificate authority of the cluster, to check it by")
    tls.add_argument("--tls-cert", metavar="FILE", help="this client's certificate, by which the cluster checks it")
    tls.add_argument("--tls-key", metavar="FILE", help="this client's private key")
    tls.add_argument("--insecure", action="store_true",
                     help="allow plain TCP to a scheduler on another machine (a network you trust entirely)")
    p.add_argument("--connect-timeout", type=float, default=10.0, metavar="S", help=argparse.SUPPRESS)
    return p


def main(argv=None):
    p = parser()
    args = p.parse_args(argv)
    if args.scheduler:
        tls = args.scheduler.startswith("tls://")
        if tls and not (args.tls_ca and args.tls_cert and args.tls_key):
            p.error("a tls:// scheduler needs --tls-ca, --tls-cert and --tls-key")
        if not tls and not _loopback(args.scheduler) and not args.insecure:
            p.error(f"{args.scheduler}: plain TCP to another machine lets anyone on the way run code on this "
                    "one and on the cluster; use tls:// with --tls-ca, or --insecure on a network you trust")
    out = args.out
    os.makedirs(out, exist_ok=True)
    summary = args.summary or os.path.join(out, "summary.csv")

    jobs, missing = collect(args.inputs, EXTENSIONS)
    if not jobs and not missing:
        p.error("no input: the folders hold no file ending in " + ", ".join(EXTENSIONS))
    stems, rows, todo = {}, {}, []
    for n, job in enumerate(jobs):
        job.update(out=out, word_aligned=args.word_aligned, pt=args.pt)
        taken = stems.setdefault(job["stem"], job["file"])
        if taken != job["file"]:
            rows[n] = _row(job, "failed", f"its output name {job['stem']}.wav is taken by {taken}")
            continue
        earlier = None if args.force else done_before(job)
        if earlier:
            rows[n] = earlier
        else:
            todo.append(n)
    for n, name in enumerate(missing):
        rows[len(jobs) + n] = _row({"file": name}, "failed", "no such file or folder")

    started = time.monotonic()
    if todo:
        from tqdm import tqdm

        show = sys.stderr.isatty() if args.progress is None else args.progress
        with tqdm(total=len(todo), unit="file", desc=PROG, disable=not show, file=sys.stderr,
                  dynamic_ncols=True) as bar:
            failed = 0

            def progress(row):
                nonlocal failed
                failed += row["status"] not in SUCCEEDED
                bar.update(1)
                bar.set_postfix(failed=failed, refresh=False)

            try:
                done = run(args, [jobs[n] for n in todo], progress)
            except (OSError, TimeoutError) as e:
                print(f"{PROG}: cannot reach the scheduler {args.scheduler or ''}: {e}", file=sys.stderr)
                return 1
        for n, row in zip(todo, done):
            rows[n] = row
    ordered = [rows[n] for n in sorted(rows)]
    write_summary(summary, ordered)

    for row in ordered:
        if row["status"] not in SUCCEEDED:
            print(f"{PROG}: {row['file']}: {row['status']}: {row['message']}", file=sys.stderr)
    by_status = {}
    for row in ordered:
        by_status[row["status"]] = by_status.get(row["status"], 0) + 1
    audio = sum(float(r["seconds"]) for r in ordered if r["status"] != "skipped")
    print(f"{PROG}: {len(ordered)} files: " + ", ".join(f"{n} {s}" for s, n in sorted(by_status.items())) +
          f"; decoded {_duration(audio)} of audio in {time.monotonic() - started:.1f} s; summary: {summary}",
          file=sys.stderr)
    return 0 if all(r["status"] in SUCCEEDED for r in ordered) else 1


if __name__ == "__main__":
    sys.exit(_cli.run(main))
