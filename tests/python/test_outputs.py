"""What an input may decode to, and what is written when part of it cannot be: the bound on
decode_stream, read_file and read_capture (lorvan-decode's rule), several files written all or
none, and lorvan-batch's reruns by content and its lock on the output folder."""

import fcntl
import os
import subprocess
import sys

import numpy as np
import pytest

import lorvan
import lorvan.batch
import streams


def steady_capture(count, spacing, step, ssrc=0x0D0D0D0D, src=("10.0.0.1", 40000)):
    """One frame a packet, `count` packets `spacing` s apart, each `step` frame times after the last."""
    import dpkt
    import io

    f = io.BytesIO()
    writer = dpkt.pcap.Writer(f)
    for k in range(count):
        rtp = dpkt.rtp.RTP(version=2, pt=4, m=int(k == 0), seq=k, ts=(k * step * 240) & 0xFFFFFFFF, ssrc=ssrc,
                           data=b"\x00" + bytes(range(1, 24)))
        writer.writepkt(streams.ethernet(src, ("10.0.0.2", 5004), bytes(rtp)), ts=50 + spacing * k)
    return f.getvalue()


def test_the_bound_is_lorvan_decodes_and_can_be_raised(tmp_path):
    # 0.001 hours are 120 frames; an untransmitted frame takes a byte.
    assert lorvan.MAX_HOURS == 4
    assert len(lorvan.decode_stream(b"\x03" * 120, max_hours=0.001)) == 120 * 240
    with pytest.raises(ValueError, match=r"^the data decodes to 121 frames \(3\.63 s\) of audio, more than the "
                                         r"0\.001 hours an input may give; raise the bound with max_hours=$"):
        lorvan.decode_stream(b"\x03" * 121, max_hours=0.001)
    with pytest.raises(ValueError, match="480001 frames .4.00 hours"):
        lorvan.read_stream(b"\x03" * 480001)  # 469 KiB: a 230 MB WAV file
    (tmp_path / "long.bit").write_bytes(b"\x03" * 121)
    with pytest.raises(ValueError, match=r"long\.bit: decodes to 121 frames"):
        lorvan.read_file(tmp_path / "long.bit", max_hours=0.001)
    for bad in (0, -1, 10001, float("nan")):
        with pytest.raises(ValueError, match="max_hours .* is not a number of hours above 0, at most 10000 hours"):
            lorvan.decode_stream(b"\x03", max_hours=bad)

    # A capture is refused whole, by stream; through read_file as well.
    (tmp_path / "long.pcap").write_bytes(steady_capture(121, 0.03, 1))
    message = r"stream 1 \(SSRC 0x0d0d0d0d, .*\) decodes to more than the 0\.001 hours an input may give"
    with pytest.raises(ValueError, match=message):
        lorvan.read_capture(tmp_path / "long.pcap", max_hours=0.001)
    with pytest.raises(ValueError, match=message):
        lorvan.read_file(tmp_path / "long.pcap", max_hours=0.001)
    assert len(lorvan.read_capture(tmp_path / "long.pcap", max_hours=0.002).streams[0].samples) == 121 * 240


def test_packet_times_bound_the_gaps_of_a_capture():
    # 300 packets in 6 s whose timestamps call for a minute's pause before each: 4.98 hours of audio
    # without the packets' own times, under 9 s with them.
    s = lorvan.read_capture(steady_capture(300, 0.02, 2000)).streams[0]
    assert 300 <= len(s.sources) <= 300 + 299 * 0.02 * 1.01 / 0.03 + 67
    assert s.counts["gaps_cut_to_arrival"] >= 290
    assert s.frame_counts()["frames_pause"] == len(s.sources) - 300


def test_write_wavs_writes_all_or_none(tmp_path):
    one = np.arange(480, dtype=np.int16)
    (tmp_path / "a.wav").write_bytes(b"earlier")
    (tmp_path / "b.wav").mkdir()
    with pytest.raises(OSError, match=r"b\.wav: is a directory; nothing written \(all or none\)"):
        lorvan.write_wavs([(tmp_path / "a.wav", one), (tmp_path / "b.wav", one), (tmp_path / "c.wav", one)])
    assert sorted(os.listdir(tmp_path)) == ["a.wav", "b.wav"]
    assert (tmp_path / "a.wav").read_bytes() == b"earlier"
    lorvan.write_wavs([(tmp_path / "a.wav", one), (tmp_path / "c.raw", one[:240])])
    assert (tmp_path / "c.raw").read_bytes() == one[:240].astype("<i2").tobytes()
    assert os.path.getsize(tmp_path / "a.wav") == 44 + 960


def _job(path, out, stem):
    return {"file": str(path), "path": str(path), "stem": stem, "out": str(out), "word_aligned": False, "pt": 4,
            "max_hours": lorvan.MAX_HOURS}


def test_batch_writes_a_capture_whole_or_fails_it(tmp_path):
    two = streams.capture([streams.Rtp([b"\x00" * 24] * 6, 0x0A0A0A0A),
                           streams.Rtp([b"\x00" * 24] * 6, 0x0B0B0B0B, src=("10.0.0.3", 40000))])
    (tmp_path / "call.pcap").write_bytes(two)
    out = tmp_path / "out"
    job = _job(tmp_path / "call.pcap", out, "call")
    row = lorvan.batch.decode_job(job)
    assert row["status"] == "ok" and row["streams"] == 2
    first, second = row["outputs"].split(";")
    os.remove(out / first)
    os.remove(os.path.join(out, lorvan.batch.RECORDS, "call.json"))
    os.replace(out / second, out / "keep")
    (out / second).mkdir()  # the second stream cannot be written: the first is not written either
    row = lorvan.batch.decode_job(job)
    assert row["status"] == "failed" and row["outputs"] == "" and row["streams"] == 2
    assert row["message"] == f"{second}: is a directory; nothing written (all or none)"
    assert sorted(os.listdir(out)) == sorted([second, "keep", lorvan.batch.RECORDS])
    assert lorvan.batch.done_before(job) is None


def test_batch_reruns_go_by_content_not_size_and_time(tmp_path):
    path = tmp_path / "in.bit"
    path.write_bytes(b"\x00" * 24 + b"\x03")
    job = _job(path, tmp_path / "out", "in")
    assert lorvan.batch.decode_job(job)["status"] == "ok"
    assert lorvan.batch.done_before(job)["status"] == "skipped"
    # The same size and modification time, as a coarse network folder shows them, with other content.
    st = os.stat(path)
    path.write_bytes(b"\x03" + b"\x00" * 24)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    assert os.stat(path).st_size == st.st_size
    assert lorvan.batch.done_before(job) is None
    # A touched file of the same content is still done.
    path.write_bytes(b"\x00" * 24 + b"\x03")
    os.utime(path, ns=(st.st_atime_ns + 10**9, st.st_mtime_ns + 10**9))
    assert lorvan.batch.done_before(job)["status"] == "skipped"
    assert lorvan.batch.done_before(dict(job, max_hours=1)) is None  # another bound is another decoding


def test_one_batch_run_at_a_time_in_an_output_folder(tmp_path, python_bin):
    (tmp_path / "in.bit").write_bytes(b"\x03" * 4)
    out = tmp_path / "out"
    holder = lorvan.batch.lock_output(str(out))
    assert not isinstance(holder, str)
    # Another process is refused while this one holds the folder, and writes nothing.
    r = subprocess.run([os.path.join(python_bin, "lorvan-batch"), str(tmp_path / "in.bit"), "--out", str(out),
                        "--workers", "1"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 1
    assert r.stderr == (f"lorvan-batch: {out}: another lorvan-batch run (process {os.getpid()}) is writing into "
                        "it; wait for it to finish\n")
    assert os.listdir(out) == [lorvan.batch.RECORDS]
    # Asked from another process, the lock names its holder.
    child = subprocess.run([sys.executable, "-c", "import sys, lorvan.batch; "
                            "print(lorvan.batch.lock_output(sys.argv[1]))", str(out)],
                           capture_output=True, text=True, env=dict(os.environ))
    assert child.stdout == f"{os.getpid()}\n", child.stderr
    holder.close()
    r = subprocess.run([os.path.join(python_bin, "lorvan-batch"), str(tmp_path / "in.bit"), "--out", str(out),
                        "--workers", "1"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert (out / "in.wav").exists()
    fd = os.open(out / lorvan.batch.RECORDS / lorvan.batch.LOCK, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)  # let go when the run ended
    os.close(fd)


def test_a_folder_that_keeps_no_locks_is_used_unguarded(tmp_path, monkeypatch, capsys):
    def no_locks(*args):
        raise OSError(37, os.strerror(37))  # ENOLCK, as some network mounts answer

    monkeypatch.setattr(lorvan.batch.fcntl, "lockf", no_locks)
    held = lorvan.batch.lock_output(str(tmp_path))
    assert not isinstance(held, str)
    held.close()
    assert capsys.readouterr().err == (f"lorvan-batch: {tmp_path}: cannot lock it (No locks available): make sure "
                                       "no other run uses it\n")
