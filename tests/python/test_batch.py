"""lorvan-batch on a folder of generated frame files and captures, with an
empty, a corrupt and a truncated file among them, on a two-worker local
cluster, on an existing one and on one started from the command line, and
many inputs in tasks, each input checked against lorvan-decode."""

import csv
import io
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import wave

import pytest

import lorvan
import lorvan.batch
import streams
from conftest import run

# lorvan-decode's exit status for each status of the summary.
CLI_STATUS = {"ok": 0, "truncated": 3, "damaged": 3, "failed": 1}


@pytest.fixture(scope="module")
def archive(tmp_path_factory, sample, own_streams):
    """A folder as an archive holds it: frame files and captures in subfolders, and some bad files."""
    root = tmp_path_factory.mktemp("archive")
    rng = random.Random(7)
    speech = open(sample, "rb").read()
    own = [streams.frame_file(s)[0] for lvs in own_streams[:2] for s in streams.segments(streams.read_lvs(lvs))]
    (root / "day1" / "calls").mkdir(parents=True)
    (root / "day2").mkdir()
    (root / "sample.bit").write_bytes(speech)
    (root / "day1" / "own.bit").write_bytes(max(own, key=len))
    (root / "day1" / "random.BIT").write_bytes(b"".join(streams.random_frames(rng, 120)))
    sp = streams.split_frames(speech)
    (root / "day1" / "calls" / "call.pcap").write_bytes(
        streams.call_capture(sp, streams.random_frames(rng, 70), seed=1))
    (root / "day2" / "one-way.pcapng").write_bytes(
        streams.capture([streams.Rtp(sp, 0x5EED, per_packet=3, drop={4, 9}, pauses=[(40, 6)])], pcapng=True))
    (root / "day2" / "empty.bit").write_bytes(b"")
    (root / "day2" / "corrupt.pcap").write_bytes(b"\xd4\xc3\xb2\xa1" + bytes(rng.randrange(256) for _ in range(60)))
    (root / "day2" / "truncated.bit").write_bytes(speech[:-50])
    sound = io.BytesIO()
    with wave.open(sound, "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(8000), w.writeframes(bytes(480))
    (root / "day2" / "sound.bit").write_bytes(sound.getvalue())  # refused, as lorvan-decode refuses it
    (root / "day2" / "notes.txt").write_text("not a frame file: left out of the folder's inputs")
    return root


def batch(python_bin, *args):
    return run([os.path.join(python_bin, "lorvan-batch"), *map(str, args)])


def summary(out, root):
    """The summary's rows by input, named from `root`."""
    with open(os.path.join(out, "summary.csv"), newline="") as f:
        return {os.path.relpath(r["file"], root): r for r in csv.DictReader(f)}


def info_counts(decode_program, path):
    """Frames by kind as lorvan-decode --info reports them (summed over a capture's streams)."""
    text = run([decode_program, "--info", path]).stdout
    counts = dict.fromkeys(["frames_6k3", "frames_5k3", "frames_sid", "frames_untransmitted", "frames_pause",
                            "frames_lost"], 0)
    names = {"6.3 kbit/s": "frames_6k3", "5.3 kbit/s": "frames_5k3", "SID": "frames_sid",
             "untransmitted": "frames_untransmitted", "pause": "frames_pause", "lost": "frames_lost"}
    in_frames = False
    for line in text.splitlines():
        m = re.match(r"^  (6\.3 kbit/s|5\.3 kbit/s|SID|untransmitted) frames: (\d+)$", line)  # a frame file
        if m:
            counts[names[m[1]]] += int(m[2])
        if line.startswith("  frames: "):
            in_frames = True
        elif not line.startswith("    "):
            in_frames = False
        elif in_frames:
            name, value = line.strip().split(": ")
            counts[names[name]] += int(value)
    return counts


def check_against_cli(rows, out, stems, decode_program, tmp_path):
    """Every input through lorvan-decode into cli/STEM.wav: the same exit status, the same files, byte for
    byte, and the same frame counts as its --info."""
    cli = tmp_path / "cli"
    for name, row in rows.items():
        shutil.rmtree(cli, ignore_errors=True)
        target = cli / (stems[name] + ".wav")
        target.parent.mkdir(parents=True)
        r = run([decode_program, row["file"], str(target)])
        assert r.returncode == CLI_STATUS[row["status"]], (name, row, r.stderr)
        outputs = row["outputs"].split(";") if row["outputs"] else []
        assert sorted(str(p.relative_to(cli)) for p in cli.rglob("*.wav")) == sorted(outputs), name
        for o in outputs:
            assert (out / o).read_bytes() == (cli / o).read_bytes(), o
        if row["status"] != "failed":
            counts = info_counts(decode_program, row["file"])
            assert {k: int(row[k]) for k in counts} == counts, name
            assert float(row["seconds"]) == pytest.approx(0.03 * int(row["frames"]))


EXPECTED = {
    "sample.bit": "ok", "day1/own.bit": "ok", "day1/random.BIT": "ok", "day1/calls/call.pcap": "ok",
    "day2/one-way.pcapng": "ok", "day2/empty.bit": "failed", "day2/corrupt.pcap": "failed",
    "day2/truncated.bit": "truncated", "day2/sound.bit": "failed",
}


def test_batch_on_a_local_cluster_then_a_rerun(archive, python_bin, decode_program, tmp_path):
    out = tmp_path / "out"
    r = batch(python_bin, archive, "--out", out, "--workers", 2, "--progress")
    assert r.returncode == 1, r.stderr
    assert "100%" in r.stderr and "3 failed" in r.stderr  # the bar, and the closing line
    rows = summary(out, archive)
    assert {n: row["status"] for n, row in rows.items()} == EXPECTED
    assert rows["day1/calls/call.pcap"]["streams"] == "2" and int(rows["day1/calls/call.pcap"]["frames_lost"]) > 0
    assert rows["sample.bit"]["frames_erased"] == "1" and rows["sample.bit"]["outputs"] == "sample.wav"
    assert "byte 0: empty input" in rows["day2/empty.bit"]["message"]
    assert "cannot read the capture" in rows["day2/corrupt.pcap"]["message"]
    assert rows["day2/truncated.bit"]["message"].startswith("byte ")
    assert rows["day2/sound.bit"]["message"].startswith("is a sound file (WAV")
    check_against_cli(rows, out, {n: os.path.splitext(n)[0] for n in rows}, decode_program, tmp_path)

    # A rerun skips what is done, and tries again what is not.
    stamps = {p: p.stat().st_mtime_ns for p in out.rglob("*.wav")}
    r = batch(python_bin, archive, "--out", out, "--workers", 2)
    assert r.returncode == 1 and "%|" not in r.stderr  # no bar when standard error is not a terminal
    again = summary(out, archive)
    assert {n: row["status"] for n, row in again.items()} == \
        {n: "skipped" if s == "ok" else s for n, s in EXPECTED.items()}
    for n, row in again.items():
        assert {k: row[k] for k in lorvan.batch.COUNTED} == {k: rows[n][k] for k in lorvan.batch.COUNTED}
    assert {p: p.stat().st_mtime_ns for p in out.rglob("*.wav") if "truncated" not in p.name} == \
        {p: t for p, t in stamps.items() if "truncated" not in p.name}

    # A changed input is decoded again; --force decodes everything again.
    (archive / "day1" / "random.BIT").write_bytes(b"".join(streams.random_frames(random.Random(8), 50)))
    r = batch(python_bin, archive, "--out", out)
    changed = summary(out, archive)
    assert changed["day1/random.BIT"]["status"] == "ok" and changed["day1/random.BIT"]["frames"] == "50"
    assert changed["sample.bit"]["status"] == "skipped"
    r = batch(python_bin, archive, "--out", out, "--force", "--workers", 2)
    assert {n: row["status"] for n, row in summary(out, archive).items()} == EXPECTED


def test_batch_on_an_existing_cluster(archive, python_bin, decode_program, tmp_path):
    from distributed import LocalCluster

    out = tmp_path / "out"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None) as cluster:
        r = batch(python_bin, archive / "day1", str(archive / "day2" / "*.pcap*"), archive / "sample.bit",
                  "--out", out, "--scheduler", cluster.scheduler_address)
    assert r.returncode == 1, r.stderr
    rows = summary(out, archive)
    # A folder's files are named from the folder, the others by their own names.
    stems = {"day1/own.bit": "own", "day1/random.BIT": "random", "day1/calls/call.pcap": "calls/call",
             "day2/one-way.pcapng": "one-way", "day2/corrupt.pcap": "corrupt", "sample.bit": "sample"}
    assert {n: row["status"] for n, row in rows.items()} == {n: EXPECTED[n] for n in stems}
    check_against_cli(rows, out, stems, decode_program, tmp_path)


@pytest.fixture(scope="module")
def many(tmp_path_factory, sample, own_streams):
    """More inputs than a task's group: frame files of many lengths (the same length twice, so that some
    streams share a bank's group to the end) and captures of one and two streams."""
    root = tmp_path_factory.mktemp("many")
    rng = random.Random(11)
    segments = [streams.frame_file(s)[0] for lvs in own_streams for s in streams.segments(streams.read_lvs(lvs))]
    speech = streams.split_frames(open(sample, "rb").read())
    for n in range(36):
        data = segments[n % len(segments)] if n % 3 else b"".join(streams.random_frames(rng, 20 + 7 * n))
        (root / f"f{n:02d}.bit").write_bytes(data)
    for n in range(4):
        (root / f"c{n}.pcap").write_bytes(
            streams.call_capture(speech[n:], streams.random_frames(rng, 30 + 40 * n), seed=n) if n % 2 else
            streams.capture([streams.Rtp(speech[2 * n:], 0x700 + n, per_packet=2, drop={3})]))
    return root


def test_many_inputs_in_tasks_on_one_worker(many, python_bin, decode_program, tmp_path):
    out = tmp_path / "out"
    r = batch(python_bin, many, "--out", out, "--workers", 1)
    assert r.returncode == 0, r.stderr
    rows = summary(out, many)
    assert len(rows) == 40 and {row["status"] for row in rows.values()} == {"ok"}
    check_against_cli(rows, out, {n: os.path.splitext(n)[0] for n in rows}, decode_program, tmp_path)


def test_batch_on_a_cluster_started_from_the_command_line(many, python_bin, decode_program, tmp_path):
    """A scheduler and two workers as an operator starts them: `dask scheduler`, `dask worker`, on loopback."""
    dask = shutil.which("dask")
    if not dask:
        if os.environ.get("LORVAN_REQUIRE_PYTHON_TESTS") == "1":
            pytest.fail("the dask command is not installed")
        pytest.skip("the dask command is not installed")
    from distributed import Client

    scheduler_file = tmp_path / "scheduler.json"
    procs = [subprocess.Popen([dask, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                               "--scheduler-file", str(scheduler_file)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)]
    try:
        for _ in range(2):
            procs.append(subprocess.Popen([dask, "worker", "--scheduler-file", str(scheduler_file), "--nthreads", "1",
                                           "--host", "127.0.0.1", "--no-dashboard"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(300):
            if scheduler_file.exists() and scheduler_file.stat().st_size:
                break
            time.sleep(0.1)
        with Client(scheduler_file=str(scheduler_file), timeout=30) as client:
            client.wait_for_workers(2, timeout=60)
            address = client.scheduler.address
        out = tmp_path / "out"
        r = batch(python_bin, many, "--out", out, "--scheduler", address)
        assert r.returncode == 0, r.stderr
        rows = summary(out, many)
        assert len(rows) == 40 and {row["status"] for row in rows.values()} == {"ok"}
        check_against_cli(rows, out, {n: os.path.splitext(n)[0] for n in rows}, decode_program, tmp_path)
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def test_batch_on_a_cluster_over_tls(sample, python_bin, tmp_path):
    from distributed import LocalCluster
    from distributed.security import Security

    if not shutil.which("openssl"):
        pytest.skip("openssl is not installed: no certificates to test TLS with")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tmp_path)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
            "-subj", "/CN=lorvan test authority")
    for name in ("node", "client"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN={name}")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.pem", "-days", "1")
    ca, node, node_key = (str(tmp_path / n) for n in ("ca.pem", "node.pem", "node.key"))
    security = Security(tls_ca_file=ca, tls_scheduler_cert=node, tls_scheduler_key=node_key, tls_worker_cert=node,
                        tls_worker_key=node_key, tls_client_cert=node, tls_client_key=node_key,
                        require_encryption=True)
    tls = ["--tls-ca", ca, "--tls-cert", str(tmp_path / "client.pem"), "--tls-key", str(tmp_path / "client.key")]
    with LocalCluster(n_workers=1, processes=False, protocol="tls", host="127.0.0.1", security=security,
                      dashboard_address=None) as cluster:
        address = cluster.scheduler_address
        assert address.startswith("tls://")
        r = batch(python_bin, sample, "--out", tmp_path / "out", "--scheduler", address, *tls)
        assert r.returncode == 0 and "lorvan-batch: 1 file: 1 ok;" in r.stderr, r.stderr
        assert (tmp_path / "out" / "synthetic_speech.wav").exists()
        r = batch(python_bin, sample, "--out", tmp_path / "out", "--scheduler", address, *tls[:2])
        assert r.returncode == 2 and "--tls-cert and --tls-key" in r.stderr


def test_names_that_clash_or_match_nothing(sample, python_bin, tmp_path):
    (tmp_path / "a").mkdir()
    shutil.copy(sample, tmp_path / "a" / "x.bit")
    shutil.copy(sample, tmp_path / "x.bit")
    r = batch(python_bin, tmp_path / "a" / "x.bit", tmp_path / "x.bit", tmp_path / "missing.bit",
              str(tmp_path / "none*.pcap"), "--out", tmp_path / "out", "--workers", 1)
    assert r.returncode == 1
    with open(tmp_path / "out" / "summary.csv", newline="") as f:
        rows = [(row["status"], row["message"]) for row in csv.DictReader(f)]
    assert rows == [("ok", ""), ("failed", f"its output name x.wav is taken by {tmp_path / 'a' / 'x.bit'}"),
                    ("failed", "no such file or folder"), ("failed", "the glob matched nothing")]
    r = batch(python_bin, tmp_path / "a", "--out", tmp_path / "out2", "--workers", 0)
    assert r.returncode == 2 and "positive" in r.stderr


@pytest.mark.parametrize("address, allowed", [
    ("tcp://127.0.0.1:8786", True), ("localhost:8786", True), ("tcp://[::1]:8786", True),
    ("tcp://192.0.2.1:8786", False), ("scheduler.example:8786", False),
])
def test_plain_tcp_only_to_this_machine(address, allowed, sample, tmp_path, monkeypatch, capsys):
    # Nothing is ever sent: the client is replaced by one that records the attempt.
    attempts = []

    def no_client(args, jobs):
        attempts.append(args.scheduler)
        raise OSError("not connecting in this test")

    monkeypatch.setattr(lorvan.batch, "_client", no_client)
    argv = [sample, "--out", str(tmp_path / "out"), "--scheduler", address]
    if allowed:
        assert lorvan.batch.main(argv) == 1 and attempts == [address]
    else:
        with pytest.raises(SystemExit) as e:
            lorvan.batch.main(argv)
        assert e.value.code == 2 and attempts == [] and "plain TCP" in capsys.readouterr().err
        assert lorvan.batch.main(argv + ["--insecure"]) == 1 and attempts == [address]
    # TLS needs the cluster's certificate authority, to check the scheduler by.
    with pytest.raises(SystemExit):
        lorvan.batch.main([sample, "--out", str(tmp_path / "out"), "--scheduler", "tls://192.0.2.1:8786"])
    assert attempts == [address]


def _untransmitted(frames, word_aligned=False):
    return "frames", (b"\x03\x00" if word_aligned else b"\x03") * frames, None


@pytest.mark.parametrize("reads, word_aligned, sizes", [
    ([_untransmitted(100)] * 10, False, [8, 2]),                          # short calls fill the lanes
    ([_untransmitted(300_000)] * 3, False, [2, 1]),                       # long ones end a group sooner
    ([_untransmitted(300_000, True)] * 3, True, [2, 1]),                  # counted in the layout read
    ([_untransmitted(600_000), _untransmitted(10)], False, [1, 1]),       # past the bound alone
    ([("failed", {}, None)] * 9 + [_untransmitted(10)], False, [10]),     # failed inputs fill no lane
])
def test_groups_hold_a_bounded_amount_of_audio(reads, word_aligned, sizes):
    groups = list(lorvan.batch.groups_of(iter(reads), word_aligned))
    assert [len(g) for g in groups] == sizes
    assert [n for g in groups for n, _ in g] == list(range(len(reads)))


@pytest.mark.parametrize("pattern, stems", [
    ("calls", ["mon/call", "mon/late/call", "tue/call"]),                 # a folder: paths inside it
    ("calls/**/*.bit", ["mon/call", "mon/late/call", "tue/call"]),        # a glob: paths below its fixed part
    ("calls/*", ["mon/call", "mon/late/call", "tue/call"]),               # folders matched by a glob
    ("calls/mon/*.bit", ["call"]),
    ("calls/*/call.bit", ["mon/call", "tue/call"]),
    ("calls/mon/call.bit", ["call"]),                                     # a file named: its own name
])
def test_globs_name_outputs_as_a_folder_does(pattern, stems, sample, tmp_path, monkeypatch):
    for day in ("mon", "tue", "mon/late"):
        (tmp_path / "calls" / day).mkdir(parents=True, exist_ok=True)
        shutil.copy(sample, tmp_path / "calls" / day / "call.bit")
    monkeypatch.chdir(tmp_path)
    jobs, missing = lorvan.batch.collect([pattern], lorvan.batch.EXTENSIONS)
    assert sorted(j["stem"] for j in jobs) == stems and missing == []
    jobs, _ = lorvan.batch.collect([str(tmp_path / pattern)], lorvan.batch.EXTENSIONS)
    assert sorted(j["stem"] for j in jobs) == stems  # the same from an absolute path


def test_a_glob_of_folders_decodes_without_clashes(sample, python_bin, tmp_path):
    for day in ("mon", "tue"):
        (tmp_path / "calls" / day).mkdir(parents=True)
        shutil.copy(sample, tmp_path / "calls" / day / "call.bit")
    r = run([os.path.join(python_bin, "lorvan-batch"), "calls/**/*.bit", "--out", "wav", "--workers", "1"],
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert sorted(str(p.relative_to(tmp_path / "wav")) for p in (tmp_path / "wav").rglob("*.wav")) == \
        ["mon/call.wav", "tue/call.wav"]


@pytest.mark.parametrize("tool", ["lorvan-batch", "lorvan-spectrogram"])
def test_version_as_the_other_tools_give_it(tool, python_bin):
    r = run([os.path.join(python_bin, tool), "--version"])
    assert r.returncode == 0 and r.stdout == f"{tool} {lorvan.__version__}\n" and r.stderr == "", r


def test_where_the_outputs_cannot_go(sample, python_bin, tmp_path):
    program = [os.path.join(python_bin, "lorvan-batch")]
    cases = [
        (["--out", "a-file"], 1, "lorvan-batch: a-file: is not a folder"),
        (["--out", "a-file/wav"], 1, "lorvan-batch: a-file/wav: cannot make the folder: Not a directory"),
        (["--out", "wav", "--summary", "missing/s.csv"], 1,
         "lorvan-batch: missing/s.csv: cannot write the summary: No such file or directory"),
        (["--out", "wav", "--summary", "read-only"], 1, "lorvan-batch: read-only: is a folder"),
        (["-", "--out", "wav"], 2, "INPUT -: lorvan-batch decodes files on its workers, not standard input"),
        (["--out", "wav", "--scheduler", "bogus://x"], 2, "bogus://x: not a scheduler address"),
        (["--out", "wav", "--scheduler", "127.0.0.1:port"], 2, "127.0.0.1:port: not a port number"),
        (["--out", "wav", "--scheduler", "tcp://127.0.0.1:1"], 1,
         "lorvan-batch: cannot reach the scheduler tcp://127.0.0.1:1: Connection refused"),
    ]
    read_only = [
        (["--out", "read-only"], 1, "lorvan-batch: read-only: cannot write in the folder: Permission denied"),
        (["--out", "read-only/wav"], 1, "lorvan-batch: read-only/wav: cannot make the folder: Permission denied"),
    ]

    def refused(folder, command, cases):
        (folder / "a-file").write_text("")
        (folder / "read-only").mkdir(mode=0o555)
        for args, status, words in cases:
            started = time.monotonic()
            r = run([*command, sample, *args], cwd=folder)
            assert r.returncode == status and words in r.stderr and "Traceback" not in r.stderr, (args, r.stderr)
            assert len(r.stderr.splitlines()) == 1 or status == 2, r.stderr  # usage errors add the usage
            # Refused before anything was decoded; a scheduler that is not there is known at once.
            assert not list(folder.rglob("*.wav")) and time.monotonic() - started < 8, args

    if os.geteuid() != 0:
        refused(tmp_path, program, cases + read_only)
        return
    refused(tmp_path, program, cases)
    # Root writes in a read-only folder: those cases run as nobody, in a folder nobody can reach (the
    # test's own is private), as the C++ tool tests run theirs.
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if not shutil.which("setpriv") or run([*nobody, *program, "--help"]).returncode != 0:
        print("note: read-only cases left out: running as root, and cannot run as nobody here")
        return
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lorvan-batch-test-"))
    try:
        folder.chmod(0o755)
        refused(folder, nobody + program, read_only)
    finally:
        (folder / "read-only").chmod(0o755)
        shutil.rmtree(folder)


def test_ctrl_c_writes_the_summary_of_what_finished(sample, python_bin, tmp_path):
    speech = open(sample, "rb").read() * 200  # 9 minutes a file
    (tmp_path / "in").mkdir()
    for n in range(20):
        (tmp_path / "in" / f"f{n:02}.bit").write_bytes(speech)
    out = tmp_path / "out"
    p = subprocess.Popen([os.path.join(python_bin, "lorvan-batch"), tmp_path / "in", "--out", out, "--workers", "1"],
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while len(list((out / ".lorvan-batch").glob("*.json"))) < 3 and time.monotonic() < deadline:
        time.sleep(0.02)
    os.killpg(p.pid, signal.SIGINT)  # as a Ctrl-C at the terminal: the workers get it too
    _, err = p.communicate(timeout=60)
    assert p.returncode == -signal.SIGINT
    # One line of its own (a stray warning of the machine's at most), none from the workers.
    assert "Traceback" not in err and len(err.splitlines()) <= 2, err
    assert re.search(r"^lorvan-batch: interrupted: (\d+) of 20 files decoded; summary: .*summary.csv\n\Z", err,
                     re.M), err
    with open(out / "summary.csv", newline="") as f:
        statuses = [row["status"] for row in csv.DictReader(f)]
    assert len(statuses) == 20 and set(statuses) == {"ok", "interrupted"}
    assert int(re.search(r"interrupted: (\d+) of", err)[1]) == statuses.count("ok")
    # A rerun skips what finished (and what finished as the signal came) and decodes the rest.
    r = batch(python_bin, tmp_path / "in", "--out", out, "--workers", 2)
    assert r.returncode == 0, r.stderr
    assert int(re.search(r"(\d+) skipped", r.stderr)[1]) >= statuses.count("ok"), r.stderr


def test_a_bound_too_low_names_the_option(sample, tmp_path):
    job = {"file": sample, "path": sample, "stem": "s", "out": str(tmp_path), "word_aligned": False, "pt": 4,
           "max_hours": 0.0005}  # 1.8 s, and the sample is 2.8 s
    row = lorvan.batch.decode_job(job)
    assert row["status"] == "failed" and row["message"].endswith("raise the bound with --max-hours"), row
