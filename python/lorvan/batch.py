"""lorvan-batch: decodes many frame files and captures into WAV files on Dask.

    lorvan-batch INPUTS... --out DIR [--scheduler ADDRESS] [--workers N] [--force]

Inputs are decoded on the workers in tasks of similar files, whose streams a
worker decodes together (reading the next files and writing the last ones
meanwhile), each as lorvan-decode decodes it: a frame file
into DIR/NAME.wav, a capture into DIR/NAME.wav for one stream of the payload
type or DIR/NAME-<SSRC>-<from>-<to>.wav for each of several. Every output is
written atomically, and a capture's streams all or none; a file whose
outputs are all written gets a record in DIR/.lorvan-batch/ with a hash of
its content, by which a rerun skips it while it is unchanged. One run at a
time uses DIR (a lock in DIR/.lorvan-batch/). A summary CSV lists every
input; the exit status is 0 when all succeeded.
"""

import argparse
import csv
import errno
import fcntl
import glob
import hashlib
import io
import ipaddress
import json
import os
import signal
import sys
import tempfile
import time
import urllib.parse

from lorvan import FRAME_COUNTS, MAX_HOURS, __version__, _cli

PROG = "lorvan-batch"
EXTENSIONS = (".bit", ".pcap", ".pcapng", ".cap")
RECORDS = ".lorvan-batch"  # per-input records of finished work, inside DIR
LOCK = "lock"  # in RECORDS: held by the run that uses DIR
COUNTED = tuple(key for key, _ in FRAME_COUNTS)
COLUMNS = ("file", "status", "streams") + COUNTED + ("seconds", "outputs", "message")
# A file is done (and skipped by a rerun) when it is "ok"; "truncated" and
# "damaged" inputs had their complete part written, "failed" ones nothing at
# all (of a capture, no stream), as lorvan-decode's statuses 3 and 1 say.
SUCCEEDED = ("ok", "skipped")
DEFAULT_PORT = 8786  # a Dask scheduler's


def _fingerprint(path):
    # The content itself: a network folder may keep sizes and times too coarse to tell a change by.
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return {"sha256": digest.hexdigest()}


def _row(job, status, message="", outputs=(), counts=None, streams=0):
    row = dict.fromkeys(COUNTED, 0)
    row.update(counts or {})
    row.update(file=job["file"], status=status, streams=streams, outputs=";".join(outputs), message=message,
               seconds=round(row["frames"] * 0.03, 2))
    return row


def _record_path(job):
    return os.path.join(job["out"], RECORDS, job["stem"] + ".json")


# Inputs a task decodes together: their streams fill a decoder bank's lanes.
# A task's files go through in groups of at least GROUP_STREAMS streams, the
# next group read and the last one written while one decodes; a bank is as
# fast a stream with 8 as with 16, and a smaller group leaves less to write
# once the last one is decoded. A group of long inputs ends sooner, at
# GROUP_FRAMES (4 hours of audio, 230 MB of samples): a worker holds one
# group decoding and one writing, and there is a worker a CPU.
TASK_FILES = 32
GROUP_STREAMS = 8
GROUP_FRAMES = 480_000


def _read_job(job):
    """An input read: ("capture", Capture), ("frames", bytes), or ("failed", row). Runs in a reading thread."""
    import lorvan

    path = job["path"]
    try:
        if lorvan.is_capture(path):
            fingerprint = _fingerprint(path)
            read = lorvan.read_capture(path, payload_type=job["pt"], decode=False, max_hours=job["max_hours"])
            return "capture", read, fingerprint
        with open(path, "rb") as f:
            data = f.read(lorvan.MAX_FRAME_FILE_BYTES + 1)
        if len(data) > lorvan.MAX_FRAME_FILE_BYTES:
            raise ValueError(f"larger than {lorvan.MAX_FRAME_FILE_BYTES >> 20} MiB: not a frame file")
        # The record's hash of the bytes read, not of a second reading.
        return "frames", data, {"sha256": hashlib.sha256(data).hexdigest()}
    except (OSError, ValueError) as e:
        return "failed", _row(job, "failed", _cli.reason(e).replace(f"{path}: ", "", 1)), None


def _pieces(job, kind, read):
    """What a decoded input gives: its outputs (name, samples), counts, status and message; or a failed row."""
    import lorvan

    if kind == "frames":
        if isinstance(read, ValueError):
            return _row(job, "failed", _cli.reason(read).replace("the data ", "", 1))
        status, message = ("truncated", read.error) if read.error else ("ok", "")
        return [(job["stem"] + ".wav", read.samples)], read.counts(), status, message
    if not read.streams:
        message = f"no RTP stream of payload type {job['pt']}"
        if read.other_streams:
            message += "; the capture has " + "; ".join(read.other_streams)
        return _row(job, "failed", (read.error + "; " if read.damaged else "") + message)
    counts = dict.fromkeys(COUNTED, 0)
    for s in read.streams:
        for key, n in s.frame_counts().items():
            counts[key] += n
    several = len(read.streams) > 1
    pieces = [(f"{job['stem']}-{s.tag}.wav" if several else job["stem"] + ".wav", s.samples) for s in read.streams]
    status, message = ("damaged", read.error) if read.damaged else ("ok", "")
    return pieces, counts, status, message


def _write_job(job, fingerprint, pieces, counts, status, message):
    """Writes a decoded input's outputs, all or none, and its record; its summary row. Runs in a writing
    thread."""
    import lorvan

    names = [name for name, _ in pieces]
    try:
        targets = [os.path.join(job["out"], name) for name in names]
        for target in targets:
            os.makedirs(os.path.dirname(target), exist_ok=True)
        lorvan.write_wavs(zip(targets, (samples for _, samples in pieces)))
    except (OSError, ValueError) as e:
        return _row(job, "failed", str(e).replace(job["out"] + os.sep, "", 1), (), counts, len(pieces))
    row = _row(job, status, message, names, counts, len(pieces))
    if status == "ok":
        record = _record_path(job)
        os.makedirs(os.path.dirname(record), exist_ok=True)
        text = json.dumps({"input": job["path"], "input_state": fingerprint, "options": _options(job), "row": row},
                          indent=1)
        _cli.write_atomically(record, lambda f: f.write(text), "w")
    return row


def _streams(got):
    kind, read, _ = got
    return len(read.streams) if kind == "capture" else int(kind == "frames")


def _frames(got, word_aligned):
    import lorvan

    kind, read, _ = got
    if kind == "capture":
        return sum(len(s.sources) for s in read.streams)
    return lorvan._lorvan._count_frames(read, word_aligned) if kind == "frames" else 0


def groups_of(reads, word_aligned=False):
    """The read inputs (an iterable of _read_job's results, taken as needed) in groups of at least
    GROUP_STREAMS streams or GROUP_FRAMES frames: lists of (index, result)."""
    group, streams, frames = [], 0, 0
    for n, got in enumerate(reads):
        group.append((n, got))
        streams += _streams(got)
        frames += _frames(got, word_aligned)
        if streams >= GROUP_STREAMS or frames >= GROUP_FRAMES:
            yield group
            group, streams, frames = [], 0, 0
    if group:
        yield group


def _leave_the_pool():
    """Lets the worker start its next task while this one only waits for its writes."""
    from distributed import secede

    try:
        secede()
    except ValueError:  # not on a worker
        pass


def decode_task(jobs):
    """Decodes a task's inputs into their outputs, the streams of a group of inputs at a time together; returns
    their summary rows in order. Runs on a worker."""
    from concurrent.futures import ThreadPoolExecutor

    import lorvan

    rows = [None] * len(jobs)
    layout = "word" if jobs[0]["word_aligned"] else "file"
    with ThreadPoolExecutor(1) as reader, ThreadPoolExecutor(1) as writer:
        reads = [reader.submit(_read_job, job) for job in jobs]
        writes = []
        for group in groups_of((r.result() for r in reads), jobs[0]["word_aligned"]):
            items = []
            for n, (kind, read, _) in group:
                if kind == "failed":
                    rows[n] = read
                else:
                    items += read.streams if kind == "capture" else [read]
            decoded = iter(lorvan.decode_streams(items, layout=layout, strict=False, max_hours=jobs[0]["max_hours"]))
            for n, (kind, read, fingerprint) in group:
                if kind == "failed":
                    continue
                if kind == "capture":
                    for _ in read.streams:
                        next(decoded)
                else:
                    read = next(decoded)
                result = _pieces(jobs[n], kind, read)
                if isinstance(result, dict):
                    rows[n] = result
                else:
                    writes.append((n, writer.submit(_write_job, jobs[n], fingerprint, *result)))
            # At most one group waits to be written while the next decodes.
            while writes and writes[0][0] < group[0][0]:
                n, w = writes.pop(0)
                rows[n] = w.result()
        _leave_the_pool()
        for n, w in writes:
            rows[n] = w.result()
    return rows


def decode_job(job):
    """Decodes one input into its outputs; returns its summary row."""
    return decode_task([job])[0]


def tasks_of(jobs, workers):
    """The jobs in tasks of similar inputs (by size, so that streams of one length share a bank), about two a
    worker and at most TASK_FILES inputs each: lists of indices into jobs."""
    def size(n):
        try:
            return os.path.getsize(jobs[n]["path"])
        except OSError:
            return 0

    order = sorted(range(len(jobs)), key=size, reverse=True)
    per_task = max(1, min(TASK_FILES, -(-len(jobs) // (2 * max(1, workers)))))
    return [order[k:k + per_task] for k in range(0, len(order), per_task)]


def _options(job):
    return {"word_aligned": job["word_aligned"], "pt": job["pt"], "max_hours": job["max_hours"]}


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


def _finished_since(job, since):
    """The row of an input that this run finished though its task did not (interrupted): its record is
    newer than `since` and holds; else None."""
    try:
        if os.stat(_record_path(job)).st_mtime < since:
            return None
    except OSError:
        return None
    row = done_before(job)
    return row and dict(row, status="ok", message="")


def lock_output(out):
    """Holds DIR for this run (while the returned file stays open); else the process id that holds it.

    A POSIX record lock, which network file systems pass on to the server.
    """
    folder = os.path.join(out, RECORDS)
    os.makedirs(folder, exist_ok=True)
    f = open(os.path.join(folder, LOCK), "a+")
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno in (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS):
            # A file system that keeps no locks: the run goes ahead unguarded, and says so.
            print(f"{PROG}: {out}: cannot lock it ({os.strerror(e.errno)}): make sure no other run uses it",
                  file=sys.stderr)
            return f
        if e.errno not in (errno.EACCES, errno.EAGAIN):
            f.close()
            raise
        f.seek(0)
        holder = f.read().strip()
        f.close()
        return holder or "?"
    f.truncate(0)
    f.write(f"{os.getpid()}\n")
    f.flush()
    return f


def _walk(folder, extensions):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in extensions:
                found.append(os.path.join(root, name))
    return found


def _fixed_part(pattern):
    """The folder a glob's matches lie under: its leading components without a wildcard."""
    parts = pattern.split(os.sep)[:-1]
    fixed = []
    for part in parts:
        if glob.has_magic(part):
            break
        fixed.append(part)
    return os.sep.join(fixed) or (os.sep if pattern.startswith(os.sep) else os.curdir)


def collect(inputs, extensions):
    """A job (file as found, absolute path, output stem) for every input; and (name, reason) for those
    that gave nothing.

    A folder gives its files by extension, each named by its path inside the
    folder; a glob's matches are named by their paths below its fixed part
    ('calls/**/*.pcap' names calls/mon/a.pcap mon/a), as a folder 'calls'
    would name them; a file named is named by its own name.
    """
    found, missing = [], []
    for arg in inputs:
        if os.path.exists(arg) or not glob.has_magic(arg):
            if not os.path.exists(arg):
                missing.append((arg, "no such file or folder"))
            elif os.path.isdir(arg):
                found.extend((p, os.path.relpath(p, arg)) for p in _walk(arg, extensions))
            else:
                found.append((arg, os.path.basename(arg)))
            continue
        matches = sorted(glob.glob(arg, recursive=True))
        if not matches:
            missing.append((arg, "the glob matched nothing"))
        base = _fixed_part(arg)
        for m in matches:
            if os.path.isdir(m):
                found.extend((p, os.path.relpath(p, base)) for p in _walk(m, extensions))
            else:
                found.append((m, os.path.relpath(m, base)))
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


def _reach(address):
    """Raises OSError at once where nothing listens at a scheduler address on this machine (a client
    would keep trying until its timeout)."""
    import socket

    parts = urllib.parse.urlsplit(address if "://" in address else "tcp://" + address)
    with socket.create_connection((parts.hostname, parts.port or DEFAULT_PORT), timeout=2):
        pass


def _client(args, jobs):
    """A client of the cluster at --scheduler, or of a new local cluster of --workers processes."""
    import logging

    from distributed import Client, LocalCluster

    if args.scheduler:
        if _loopback(args.scheduler):
            _reach(args.scheduler)
        return Client(args.scheduler, security=_security(args), timeout=args.connect_timeout), None
    # The workers inherit SIGINT ignored: a Ctrl-C at the terminal reaches
    # the whole process group, and it is this process that winds them down.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        # No dashboard, and the scheduler's HTTP server on a free loopback port, not on 8787 of every interface.
        cluster = LocalCluster(n_workers=min(args.workers, len(jobs)), threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR,
                               scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
    finally:
        signal.signal(signal.SIGINT, previous)
    return Client(cluster), cluster


def run(args, jobs, progress, rows):
    """Decodes the jobs on the cluster into rows (in job order): a row is filled in as its job finishes,
    so that an interrupted run leaves those that did."""
    from distributed import as_completed

    client, cluster = _client(args, jobs)
    try:
        workers = sum(client.nthreads().values()) if args.scheduler else min(args.workers, len(jobs))
        tasks = tasks_of(jobs, workers)
        futures = client.map(decode_task, [[jobs[n] for n in task] for task in tasks], pure=False,
                             key=[f"decode-{k}-{jobs[task[0]]['stem']}" for k, task in enumerate(tasks)])
        index = {f.key: k for k, f in enumerate(futures)}

        def take(future, done):
            for n, row in zip(tasks[index[future.key]], done):
                rows[n] = row
                progress(row)

        try:
            for future in as_completed(futures):
                try:
                    done = future.result()
                except Exception as e:  # the worker died, or the task could not run at all
                    done = [_row(jobs[n], "failed", f"{type(e).__name__}: {e}") for n in tasks[index[future.key]]]
                take(future, done)
        except (KeyboardInterrupt, _cli.Terminated):
            # The tasks that finished meanwhile count too.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            for future in futures:
                task = tasks[index[future.key]]
                if rows[task[0]] is None and future.status == "finished":
                    try:
                        take(future, future.result(timeout=5))
                    except Exception:
                        pass
            raise
    finally:
        # Interrupted, the remaining tasks are dropped and the cluster stopped
        # without a word: their workers' complaints say nothing to the user.
        _quietly(client.close)
        if cluster is not None:
            _quietly(cluster.close)


def _quietly(stop):
    import contextlib
    import logging

    quiet = logging.getLogger("distributed")
    level = quiet.level
    quiet.setLevel(logging.CRITICAL)
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            stop()
    except Exception:
        pass
    finally:
        quiet.setLevel(level)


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
        epilog="Exit status: 0 every input decoded (or done by an earlier run); 1 an input failed (nothing of it "
               "written: of a capture, no stream when one cannot be) or was decoded only up to a fault (see the "
               "summary), or DIR or the summary cannot be written, or another run is using DIR; 2 bad command "
               "line. Interrupted (Ctrl-C), it writes the summary of what finished, the rest 'interrupted', and "
               "ends by the signal.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files, folders or globs ('calls/**/*.pcap')")
    p.add_argument("--out", required=True, metavar="DIR", help="folder of the outputs (made if missing)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="an existing Dask scheduler: tls://HOST:PORT, or tcp://HOST:PORT on this machine")
    p.add_argument("--workers", type=_cli.positive, default=len(os.sched_getaffinity(0)), metavar="N",
                   help="worker processes of the local cluster (default: the CPUs this process may use)")
    p.add_argument("--force", action="store_true", help="decode again the inputs an earlier run decoded")
    p.add_argument("--summary", metavar="FILE", help="the summary CSV (default DIR/summary.csv)")
    p.add_argument("--word-aligned", action="store_true", help="frame files store frames in whole 16-bit words")
    p.add_argument("--pt", type=_cli.payload_type, default=4, metavar="N",
                   help="RTP payload type of the frames in captures (default 4)")
    p.add_argument("--max-hours", type=_cli.hours, default=MAX_HOURS, metavar="H",
                   help=f"the most audio an input may decode to, in hours (default {MAX_HOURS:g}); a longer "
                        "one fails")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="a progress bar on standard error (default: when it is a terminal)")
    p.add_argument("--version", action="version", version=f"{PROG} {__version__}")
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


def _scheduler_problem(address, args):
    """Why --scheduler ADDRESS is refused, or None."""
    parts = urllib.parse.urlsplit(address if "://" in address else "tcp://" + address)
    try:
        parts.port
    except ValueError:
        return f"{address}: not a port number"
    if parts.scheme not in ("tcp", "tls") or not parts.hostname:
        return f"{address}: not a scheduler address: tcp://HOST:PORT (this machine) or tls://HOST:PORT"
    if parts.scheme == "tls" and not (args.tls_ca and args.tls_cert and args.tls_key):
        return "a tls:// scheduler needs --tls-ca, --tls-cert and --tls-key"
    if parts.scheme == "tcp" and not _loopback(address) and not args.insecure:
        return (f"{address}: plain TCP to another machine lets anyone on the way run code on this "
                "one and on the cluster; use tls:// with --tls-ca, or --insecure on a network you trust")
    return None


def _cannot_write_in(folder):
    """Why no file can be made in `folder` (an OSError), or None: tried with a file made and removed."""
    try:
        fd, probe = tempfile.mkstemp(prefix=".lorvan-batch-", dir=folder)
    except OSError as e:
        return e
    os.close(fd)
    os.unlink(probe)
    return None


def _where_to_write(out, summary):
    """A one-line reason why the outputs or the summary cannot be written, or None; makes DIR."""
    if os.path.exists(out) and not os.path.isdir(out):
        return f"{out}: is not a folder (--out names the folder of the outputs)"
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        return f"{out}: cannot make the folder: {_cli.reason(e)}"
    problem = _cannot_write_in(out)
    if problem:
        return f"{out}: cannot write in the folder: {_cli.reason(problem)}"
    if os.path.isdir(summary):
        return f"{summary}: is a folder (--summary names the summary's file)"
    folder = os.path.dirname(summary) or os.curdir
    problem = _cannot_write_in(folder)
    if problem is None and os.path.exists(summary) and not os.access(summary, os.W_OK):
        problem = PermissionError(13, os.strerror(13))
    if problem:
        return f"{summary}: cannot write the summary: {_cli.reason(problem)}"
    return None


def main(argv=None):
    p = parser()
    args = p.parse_args(argv)
    if "-" in args.inputs:
        p.error("INPUT -: lorvan-batch decodes files on its workers, not standard input; "
                "lorvan-decode - OUTPUT decodes a pipe")
    if args.scheduler:
        problem = _scheduler_problem(args.scheduler, args)
        if problem:
            p.error(problem)
    out = args.out
    summary = args.summary or os.path.join(out, "summary.csv")
    # All that can be checked before the decoding starts.
    problem = _where_to_write(out, summary)
    if problem:
        print(f"{PROG}: {problem}", file=sys.stderr)
        return 1
    lock = lock_output(out)
    if isinstance(lock, str):
        print(f"{PROG}: {out}: another lorvan-batch run (process {lock}) is writing into it; wait for it "
              "to finish", file=sys.stderr)
        return 1
    with lock:
        return _main(p, args, out, summary)


def _main(p, args, out, summary):
    jobs, missing = collect(args.inputs, EXTENSIONS)
    if not jobs and not missing:
        p.error("no input: the folders hold no file ending in " + ", ".join(EXTENSIONS))
    stems, rows, todo = {}, {}, []
    for n, job in enumerate(jobs):
        job.update(out=out, word_aligned=args.word_aligned, pt=args.pt, max_hours=args.max_hours)
        taken = stems.setdefault(job["stem"], job["file"])
        if taken != job["file"]:
            rows[n] = _row(job, "failed", f"its output name {job['stem']}.wav is taken by {taken}")
            continue
        earlier = None if args.force else done_before(job)
        if earlier:
            rows[n] = earlier
        else:
            todo.append(n)
    for n, (name, why) in enumerate(missing):
        rows[len(jobs) + n] = _row({"file": name}, "failed", why)

    started, wall_start = time.monotonic(), time.time()
    interrupted = None
    if todo:
        from tqdm import tqdm

        show = sys.stderr.isatty() if args.progress is None else args.progress
        done = [None] * len(todo)
        with tqdm(total=len(todo), unit="file", desc=PROG, disable=not show, file=sys.stderr,
                  dynamic_ncols=True) as bar:
            failed = 0

            def progress(row):
                nonlocal failed
                failed += row["status"] not in SUCCEEDED
                bar.update(1)
                bar.set_postfix(failed=failed, refresh=False)

            try:
                run(args, [jobs[n] for n in todo], progress, done)
            except (KeyboardInterrupt, _cli.Terminated) as e:
                # What finished goes into the summary; then the process dies of the signal.
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                interrupted = e
            except (OSError, TimeoutError) as e:
                if not args.scheduler:
                    raise
                print(f"{PROG}: cannot reach the scheduler {args.scheduler}: {_cli.reason(e)}", file=sys.stderr)
                return 1
        for n, row in zip(todo, done):
            rows[n] = row or _finished_since(jobs[n], wall_start) or _row(jobs[n], "interrupted",
                                                                         "not decoded: the batch was interrupted")
    ordered = [rows[n] for n in sorted(rows)]
    try:
        write_summary(summary, ordered)
    except OSError as e:
        print(f"{PROG}: {summary}: cannot write the summary: {_cli.reason(e)}", file=sys.stderr)
        if interrupted is not None:
            raise interrupted
        return 1

    if interrupted is not None:
        finished = sum(rows[n]["status"] != "interrupted" for n in todo)
        print(f"{PROG}: interrupted: {finished} of {_cli.counted(len(todo), 'file')} decoded; summary: {summary}",
              file=sys.stderr)
        raise interrupted
    for row in ordered:
        if row["status"] not in SUCCEEDED:
            print(f"{PROG}: {row['file']}: {row['status']}: {row['message']}", file=sys.stderr)
    by_status = {}
    for row in ordered:
        by_status[row["status"]] = by_status.get(row["status"], 0) + 1
    audio = sum(float(r["seconds"]) for r in ordered if r["status"] != "skipped")
    print(f"{PROG}: {_cli.counted(len(ordered), 'file')}: " +
          ", ".join(f"{n} {s}" for s, n in sorted(by_status.items())) +
          f"; decoded {_duration(audio)} of audio in {time.monotonic() - started:.1f} s; summary: {summary}",
          file=sys.stderr)
    return 0 if all(r["status"] in SUCCEEDED for r in ordered) else 1


if __name__ == "__main__":
    sys.exit(_cli.run(main))
